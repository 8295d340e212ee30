// The base of every RFB-style connection: takes over a connected io::Io, exchanges the
// twelve-byte version greeting, keeps what is known about the peer, carries the connection's
// extensions, runs the keep-alive sync, converts strings between the wire and UTF-8, closes
// through ConnClose and saves and restores its state for a hand-over to another process. The
// protocol object and the message writer come from the derived class.
//
// A connection belongs to the thread whose loop runs its io::Io, timers included.

#pragma once

#include <rfb/ConnClose.h>
#include <rfb/PixelFormat.h>
#include <rfb/Rect.h>

#include <io/Dgram.h>
#include <io/Io.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <compare>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {
class LogSrc;
}

namespace rfb {

class Connection;
class Extension;
class MsgWriter;
class Proto;

struct Version {
  int major = 0;
  int minor = 0;

  Version() = default;
  Version(int major_, int minor_) : major(major_), minor(minor_) {}
  auto operator<=>(const Version&) const = default;
  bool isNull() const { return major == 0 && minor == 0; }
  // "%d.%d"
  plat::String str() const;
};

// A text and its length in bytes; it may hold NUL bytes.
struct WireText {
  const char* data;
  int length;
};

// The owner's interface of a connection.
class ConnCallback {
 public:
  virtual ~ConnCallback() = default;

  // The peer's greeting has been accepted and the protocol object chosen.
  virtual void versionReceived(Connection* conn) {}
  // Authentication succeeded and the connection was accepted.
  virtual void authenticated(Connection* conn) {}
  // The connection is about to close with this reason.
  virtual void closing(Connection* conn, const ConnClose& reason) {}
  virtual void syncReceived(Connection* conn, uint32_t id, bool response) {}
  // Clipboard text from the peer, already UTF-8.
  virtual void clientCutText(Connection* conn, WireText text) {}
  // The close for an exception: a copy of a ConnClose, else its message and type name, code 3.
  virtual ConnClose makeConnClose(const plat::Exception& e);
};

class Connection : public io::IoAcceptor, private plat::Timer::Callback {
 public:
  static constexpr uint32_t kKeepAliveSyncId = 0xCEEBA117;

  explicit Connection(ConnCallback* cb);
  ~Connection() override;

  // Takes over the connection's streams (the connection itself stays the owner's).
  void accept(io::Io* io) override;
  // Stores the reason and throws a copy of it.
  virtual void close(const ConnClose& reason);
  // Stops (true) or resumes (false) processing incoming messages; resuming processes what has
  // arrived at once.
  virtual void suspendMsgs(bool suspend);
  virtual Proto* proto() { return nullptr; }
  // The writer through which extension messages may be written now.
  virtual MsgWriter* extensionWriter() { return nullptr; }
  // The protocol's writer in any state.
  virtual MsgWriter* msgWriter() { return nullptr; }
  // The option strings of the io::Io; empty without one.
  virtual const io::PropertySet& ioOptions();
  bool hasIoOption(const char* option);
  // The pre-shared keys of the io::Io; null without them.
  const crypto::PskParams* ioPsk() const;
  // Hooks after accept took each stream, and when a datagram switch is available.
  virtual void inStreamAttached() {}
  virtual void outStreamAttached() {}
  virtual void dgramSwitchAvailable() {}
  // Every extension has become ready.
  virtual void extensionsReady() {}
  // The highest version this side can offer.
  virtual Version highestVersion() { return Version(); }

  // Keep-alive.
  void setKeepAliveInterval(int seconds);
  // Takes effect at the next sync.
  void setKeepAliveResponseTimeout(int seconds) { keepAliveResponseTimeout = seconds; }
  void updateKeepAlive();
  // Restarts a running response timer: input counts as a sign of life.
  void inputArrived();
  // While the owner keeps the peer's input unread, an answer to a sync may wait behind it: the
  // response time stops, and starts afresh once the hold ends.
  void holdKeepAlive(bool hold);
  void syncReceived(uint32_t id, bool response);

  // The greeting of version ("RFB %03d.%03d\n"), recorded as offeredVersion.
  void writeVersion(rdr::OutStream& os, bool flush);
  // Reads the peer's greeting into peerVersion and version; false, changing nothing, when it is
  // malformed. Throws rdr::BlockException until twelve bytes have arrived.
  bool readVersion(rdr::InStream& is);
  void setPixelFormat(const PixelFormat& newPf);
  void versionReceived();
  void clientCutText(WireText text);

  // Wire strings: below 4.1 strings (and clipboard text) travel in the ANSI code page unless
  // Utf8WireAlways (Utf8CutTextAlways) is set. Results stay valid until the next conversion.
  const char* toWireString(const char* text);
  const char* fromWireString(const char* text);
  void writeStringWire(rdr::OutStream& os, const char* text);
  void writeShortStringWire(rdr::OutStream& os, const char* text);
  const char* readStringUtf8(rdr::InStream& is, unsigned maxLen);
  const char* readShortStringUtf8(rdr::InStream& is);
  WireText cutTextToWire(WireText text);
  WireText cutTextFromWire(WireText text);

  // True (doing nothing) while processing input, whose caller closes; else closes and returns
  // false.
  bool closeOnException(const plat::Exception& e);
  // A close the peer asked for.
  void closeWith(const ConnClose& reason);
  // Opens rtpDgram, the RTP channel of protocol version 6, as a port pair of the transport's
  // datagram switch, when there is a switch and no channel yet.
  void openRtpDgram();

  void serializeIn(rdr::InStream& is);
  void serializeOut(rdr::OutStream& os);
  static void logWriteError(plat::LogSrc* log, const plat::Exception& e);

  // Extensions.
  void setExtensionEnabled(Extension* ext, bool enabled);
  void removeAllExtensions();
  void startExtensions();
  void extensionReady(Extension* ext);
  void peerExtensionEnabled(const char* name, bool enabled);
  bool processExtensionMsg(const char* name, rdr::InStream& is);
  bool hasExtension(const char* name) const { return peerExts.contains(plat::String(name)); }
  void notifyInitComplete();
  void notifyWritable();
  // The non-zero security types the extensions add, in list order.
  std::vector<int> extensionSecTypes() const;

  bool useCopyRect = false;
  bool supportsLocalCursor = false;
  bool supportsDesktopResize = true;
  Version version;
  Version peerVersion;
  Version offeredVersion;
  bool invalidVersionAsked = false;
  Rect fbRect;
  plat::String name{""};
  plat::String peerUserAgent;
  std::vector<int32_t> peerEncs;
  std::set<plat::String> peerExts;
  ConnCallback* cb;
  // Owned from accept on; shut down (flushed, without a word to its handler) when it goes.
  io::IoPtr transport;
  rdr::InStream* inStream = nullptr;
  rdr::OutStream* outStream = nullptr;
  // The datagram channel of protocol version 6 (RTP), when there is one.
  plat::SharedPtr<io::Dgram> rtpDgram;
  ConnClose closeReason;
  PixelFormat pf;
  std::vector<std::pair<Extension*, bool>> extensions;
  int extensionState = 0;  // 0 not started, 1 initialising, 2 running
  int keepAliveInterval = 60;
  int keepAliveResponseTimeout = 0;
  bool inProcessMsg = false;

 protected:
  plat::Timer keepAliveTimer{this};
  plat::Timer responseTimer{this};
  // The thread whose loop runs the connection (checked in debug builds).
  plat::OwnerThread owner;

 private:
  bool timerFired(plat::Timer* timer) override;
  // Bytes of the transport's output that the peer has taken so far (beyond the program's buffer
  // and the socket's queue), a count that wraps.
  uint32_t outputSent();
  void extensionStateChanged(Extension* ext, bool enabled);
  bool stringConversionApplies() const;
  bool cutTextConversionApplies() const;

  // The last converted or read string; each conversion wipes the one before.
  plat::SecureString wireString;
  // The sync the response timer waits for may sit behind earlier output: where that output ends
  // with it, what had gone out at the last look, and whether it was still waiting then.
  uint32_t syncEnd = 0;
  uint32_t sentAtLastLook = 0;
  bool syncWaited = false;
  // The peer's input is held unread; a sync is unanswered meanwhile.
  bool keepAliveHeld = false;
  bool responseDue = false;
};

}  // namespace rfb

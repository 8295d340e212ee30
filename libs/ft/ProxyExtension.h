// The "FileTransfer" extension on the local link between the server process and the
// user-interface process. Every accepted connection is a ProxyConn that carries the same
// file-transfer messages as a viewer connection, one per framed message, with no version
// exchange and no extension negotiation: the peer is taken to have the extension from the
// start. No permission is checked on the link, and neither end counts as the server.
//
// A connection whose link ends is taken out of the extension at once (its managers released),
// and deleted on the next pass of the loop, after its io has finished shutting down: the io
// may still be delivering its last notification when the connection is closed.
//
// Belongs to the thread of its connections.

#pragma once

#include <ft/Extension.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <io/Io.h>
#include <rdr/FramedInStream.h>
#include <rdr/FramedOutStream.h>

#include <plat/TimerManager.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace ft {

class ProxyExtension;

// Writes each extension message as one framed message without any header in front.
class ProxyMsgWriter : public rfb::MsgWriter {
 public:
  ProxyMsgWriter(rfb::Connection* conn, rdr::OutStream* underlying);
  ~ProxyMsgWriter() override;

  rdr::OutStream& startExtensionMsg(const char* name) override;
  int extensionMsgSpace(const char* name) override;
  // Only extension messages (type -1) cross the link.
  rdr::OutStream& startMsg(int type) override;
  void endMsg(bool flush) override;

 private:
  std::unique_ptr<rdr::OutStreamV4> framed;
};

class ProxyConn : public rfb::Connection, public io::IoHandler {
 public:
  ProxyConn(ProxyExtension* ext, io::Io* io);
  ~ProxyConn() override;

  rfb::MsgWriter* extensionWriter() override { return writer.get(); }

  void ioReadable(io::Io* io) override;
  void ioWritable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;

 private:
  friend class ProxyExtension;
  enum class ReadState { waitMsg, readPdu, finishMsg };
  static const char* stateName(ReadState state);

  // One step of the reader; false when it must wait for data.
  bool readStep();
  // Takes the connection out of the extension: no writer, no extensions, no io.
  void detach();

  ProxyExtension* ext;
  std::unique_ptr<rdr::InStreamV4> framedIn;
  ReadState state = ReadState::waitMsg;
  std::unique_ptr<ProxyMsgWriter> writer;
};

class ProxyExtension : public Extension, public io::IoAcceptor, private plat::Timer::Callback {
 public:
  ProxyExtension();
  ~ProxyExtension() override;

  bool isPermitted(rfb::Connection*) override { return true; }
  bool isServer(rfb::Connection*) override { return false; }

  // A connected link: becomes a ProxyConn.
  void accept(io::Io* io) override;
  // The server process's end: opens the user-interface process's channel, sends the nonce
  // (8 bytes, big-endian) before anything else and takes the connection. A failure to open is
  // logged and nothing else happens; false then.
  bool connectPipe(const char* pipeName, uint64_t nonce);
  // Takes the connection out of the list and the extension and shuts its io down; it is
  // deleted on the loop's next pass.
  void closeConnection(ProxyConn* conn);
  void closeAllConnections();

  size_t connectionCount() const { return conns.size(); }
  const std::list<std::unique_ptr<ProxyConn>>& connections() const { return conns; }

 private:
  bool timerFired(plat::Timer* timer) override;

  std::list<std::unique_ptr<ProxyConn>> conns;
  std::vector<std::unique_ptr<ProxyConn>> closing;
  plat::Timer reaper{this};
};

}  // namespace ft

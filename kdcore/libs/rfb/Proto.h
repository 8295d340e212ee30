// Protocol objects: one connection's incoming bytes, after the greeting, turned into calls on the
// server connection, in one protocol version; each owns the message writer for the other
// direction. Messages are read by resumable steps of a state machine: a step that lacks data is
// run again from the last checkpoint when more has arrived.
//
// Proto holds what every version shares (the connection, the input stream, the message type)
// and reads the messages every framed version has (close, extension announcement, extension
// message, sync) and the clipboard; SProto adds the server side: the state operations the
// connection drives and the standard client messages.

#pragma once

#include <rfb/Connection.h>

#include <rdr/ByteReader.h>
#include <rdr/StateMachine.h>

#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ColourMap;
class SConnection;
class SMsgWriter;
class SProto;
class Security;

// Client message types (the server's own types are in MsgWriter.h).
enum : int {
  msgTypeSetPixelFormat = 0,
  msgTypeSetEncodings = 2,
  msgTypeFramebufferUpdateRequest = 3,
  msgTypeKeyEvent = 4,
  msgTypePointerEvent = 5,
  msgTypeClientCutText = 6,
  msgTypeClientInit = 16,
  msgTypeEnableExtension = 17,
  msgTypeExtensionMsg = 18,
  msgTypeClose = 19,
  msgTypeSync = 20,
};

class Proto {
 public:
  // A step of the reading state machine: reads from the stream, true when it completed.
  using Handler = bool (Proto::*)(rdr::InStream& is);

  explicit Proto(SConnection* conn);
  Proto(const Proto&) = delete;
  Proto& operator=(const Proto&) = delete;
  virtual ~Proto();

  // Whether extension messages, syncs and announcements may be written now.
  virtual bool extensionMessagesAllowed() { return false; }
  // The step that reads the rest of the current message; null: the message is complete.
  virtual bool setHandler(Handler handler) = 0;

  int messageType() const { return msgType; }

 protected:
  // A derived class's step as a Handler.
  template <typename F>
  static Handler asHandler(F f) {
    return static_cast<Handler>(f);
  }

  // The handlers of the framed versions' common messages.
  bool readEnableExtension(rdr::InStream& is);
  bool readExtensionMsg(rdr::InStream& is);
  bool readExtensionMsgBody(rdr::InStream& is);
  bool readClose(rdr::InStream& is);
  bool readSync(rdr::InStream& is);
  // The clipboard, in two steps so that a long text can arrive over many reads.
  bool readClientCutText(rdr::InStream& is);
  bool readClientCutTextBody(rdr::InStream& is);

  // Called when a message has been handled: forgets the state kept across its retries.
  void messageDone();

  SConnection* conn;
  rdr::InStream* is = nullptr;
  int msgType = -1;
  const int maxCutText;
  rdr::ByteReader cutTextReader;
  int cutTextLen = 0;
  plat::String extMsgName;
};

class SProto : public Proto {
 public:
  using Proto::Proto;

  bool setHandler(Handler handler) override { return setStateHandler(handler); }

  // Right after the protocol object was chosen.
  virtual void start() {}
  // Input of connection states 2 (security), 3 (querying), 4 (waiting for the client's
  // initialisation), 5 (initialising extensions) and 6 (initialised): true when a message (or a
  // step) was completed, false when data is missing.
  virtual bool processSecurityMsg() { return processMsg(); }
  virtual bool processQueryMsg() { return processMsg(); }
  virtual bool processInitMsg() { return processMsg(); }
  virtual bool processInitExtsMsg() { return processMsg(); }
  virtual bool processMsg() = 0;
  // Writes the final security answer.
  virtual void authenticationComplete() = 0;
  virtual void writeServerInit();
  virtual void writeSetColourMapEntries(int first, int count, const ColourMap& cm);
  virtual void mediaSourcesChanged() {}
  // The connection closes.
  virtual void stopMedia() {}
  virtual void sendClose(const ConnClose& reason) = 0;
  virtual SMsgWriter* msgWriter() { return nullptr; }
  // The negotiated security mechanism, or null.
  virtual Security* cipher() { return nullptr; }
  virtual void serializeIn(rdr::InStream& is) {}
  virtual void serializeOut(rdr::OutStream& os) {}
  virtual void inStreamAttached() {}
  virtual void outStreamAttached() {}
  virtual void rtpDgramChanged() {}
  virtual void keyExchangeComplete() {}
  // The client's initialisation: U8 shared flag.
  virtual bool readInitData(rdr::InStream& is);
  // Makes the handler the current step.
  virtual bool setStateHandler(Handler handler) = 0;

  // Sets the handler of a standard client message type; false for a type it does not handle.
  bool getMsgHandler(int type);

 protected:
  bool readSetPixelFormat(rdr::InStream& is);
  bool readSetEncodings(rdr::InStream& is);
  bool readSetEncodingsList(rdr::InStream& is);
  bool readFramebufferUpdateRequest(rdr::InStream& is);
  bool readKeyEvent(rdr::InStream& is);
  bool readPointerEvent(rdr::InStream& is);

  rdr::ByteReader encodingsReader;
  int nEncodings = 0;
};

// Creates the protocol object of one major version.
class SProtoFactory {
 public:
  virtual ~SProtoFactory() = default;
  virtual std::unique_ptr<SProto> create(SConnection* conn) = 0;
  // What it offers on this connection; (0, 0) for nothing.
  virtual Version supportedVersion(SConnection* conn) = 0;
};

}  // namespace rfb

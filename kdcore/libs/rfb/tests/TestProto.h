// A protocol for tests of the connection and of the message dispatch: security succeeds at once
// without a byte, then version 3 reads one-byte message types and versions 4 and up framed
// messages with 16-bit types, the way the real protocol objects do after authentication.

#pragma once

#include <rfb/Proto.h>
#include <rfb/SConnection.h>
#include <rfb/SMsgWriter.h>

#include <rdr/FramedInStream.h>
#include <rdr/StateMachine.h>

#include <plat/Exception.h>

#include <memory>

namespace rfb::testing {

// A minimal SProto. processMsg runs a state machine whose first handler depends on the version and
// the connection state. Handlers chosen for a message type are installed through setStateHandler,
// and a null handler sends the machine to finishStep, which closes the message.
class TestProto : public SProto {
 public:
  explicit TestProto(SConnection* c) : SProto(c), framedIn(c->inStream) {}

  bool extensionMessagesAllowed() override {
    // Extension messages need both a major version of 4 or more and a finished initialisation.
    return conn->version.major >= 4 && conn->state == SConnection::stateInitialised;
  }
  bool processSecurityMsg() override {
    conn->securityComplete();
    // Returns false only when securityComplete leaves the connection querying, where
    // processQueryMsg makes no progress.
    return conn->state != SConnection::stateQuerying;
  }
  bool processQueryMsg() override { return false; }
  bool processMsg() override {
    rdr::InStream& in = framed() ? static_cast<rdr::InStream&>(framedIn) : *conn->inStream;
    // Framed messages begin at startStep. Unframed ones read the init data while waiting for it,
    // and a one-byte type after that.
    Handler first = framed() ? static_cast<Handler>(&TestProto::startStep)
                    : conn->state == SConnection::stateWaitingForInit
                        ? static_cast<Handler>(&SProto::readInitData)
                        : static_cast<Handler>(&TestProto::typeStep3);
    return machine.run(this, in, first);
  }
  void authenticationComplete() override {
    if (framed())
      writer = std::make_unique<SMsgWriterV4>(conn, conn->outStream);
    else
      writer = std::make_unique<SMsgWriterV3>(conn, conn->outStream);
  }
  void sendClose(const ConnClose& reason) override {
    // Nothing is written before a writer exists or before the connection reaches the
    // waiting-for-init state.
    if (writer && conn->state >= SConnection::stateWaitingForInit) writer->writeClose(reason);
  }
  SMsgWriter* msgWriter() override { return writer.get(); }
  bool setStateHandler(Handler handler) override {
    machine.stateFn = handler ? handler : static_cast<Handler>(&TestProto::finishStep);
    return true;
  }

 private:
  bool framed() const { return conn->version.major >= 4; }

  bool startStep(rdr::InStream&) {
    // When startMsg does not begin a message, returns false and leaves stateFn unchanged.
    if (!framedIn.startMsg(false)) return false;
    machine.stateFn = static_cast<Handler>(&TestProto::typeStep4);
    return true;
  }
  bool typeStep4(rdr::InStream& in) {
    msgType = in.readU16();
    switch (msgType) {
      case msgTypeEnableExtension:
        return setHandler(&TestProto::readEnableExtension);
      case msgTypeExtensionMsg:
        return setHandler(&TestProto::readExtensionMsg);
      case msgTypeClose:
        return setHandler(&TestProto::readClose);
      default:
        break;
    }
    // ClientInit is accepted only while waiting for init. Other types are accepted only once
    // initialised, and there a registered handler is checked before sync.
    if (conn->state == SConnection::stateWaitingForInit && msgType == msgTypeClientInit)
      return setHandler(static_cast<Handler>(&SProto::readInitData));
    if (conn->state == SConnection::stateInitialised) {
      if (getMsgHandler(msgType)) return true;
      if (msgType == msgTypeSync) return setHandler(&TestProto::readSync);
    }
    throw plat::ProtocolError().formatMessage("invalid message type %d", msgType);
  }
  bool typeStep3(rdr::InStream& in) {
    // Version 3 has no sync, close or extension types, so every type needs a registered handler.
    msgType = in.readU8();
    if (!getMsgHandler(msgType))
      throw plat::ProtocolError().formatMessage("invalid message type %d", msgType);
    return true;
  }
  bool finishStep(rdr::InStream&) {
    // Framed messages skip what the handler left unread and end the frame before messageDone.
    if (framed()) {
      framedIn.skipMsg();
      framedIn.endMsg();
    }
    messageDone();
    // Cleared so no handler is carried over from the finished message.
    machine.stateFn = nullptr;
    return true;
  }

  rdr::InStreamV4 framedIn;
  rdr::StateMachine<Proto> machine;
  std::unique_ptr<SMsgWriter> writer;
};

// Creates TestProto for one major version, offering the given version.
class TestProtoFactory : public SProtoFactory {
 public:
  explicit TestProtoFactory(Version offer) : offer(offer) {}
  std::unique_ptr<SProto> create(SConnection* conn) override {
    return std::make_unique<TestProto>(conn);
  }
  Version supportedVersion(SConnection*) override { return offer; }

  Version offer;
};

}  // namespace rfb::testing

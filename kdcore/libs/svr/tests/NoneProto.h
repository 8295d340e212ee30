// A protocol of versions 3.3 to 3.8 for the server's tests: security type 1 ("None") the way
// RFB viewers expect it, then the standard version 3 messages. The session it creates grants
// the permission text of its factory, so tests can vary what a viewer may do.

#pragma once

#include <kdauth/SSession.h>
#include <rfb/Proto.h>
#include <rfb/SConnection.h>
#include <rfb/SMsgWriter.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/StateMachine.h>

#include <plat/Exception.h>

#include <memory>
#include <string>

namespace svr::testing {

class NoneProto : public rfb::SProto {
 public:
  NoneProto(rfb::SConnection* c, const std::string& permissions)
      : SProto(c), permissions(permissions) {}

  void start() override {
    rdr::OutStream& os = *conn->outStream;
    if (conn->version.minor < 7) {
      os.writeU32(1);
    } else {
      os.writeU8(1);
      os.writeU8(1);
    }
    os.flush();
  }
  bool processSecurityMsg() override {
    if (conn->version.minor >= 7) {
      const int type = conn->inStream->readU8();
      if (type != 1) throw plat::ProtocolError().formatMessage("bad security type %d", type);
      conn->inStream->setCheckpoint();
    }
    conn->setSession(
        std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(permissions.c_str())));
    conn->securityComplete();
    return conn->state != rfb::SConnection::stateQuerying &&
           conn->state != rfb::SConnection::stateClosed;
  }
  bool processQueryMsg() override { return false; }
  bool processMsg() override {
    Handler first = conn->state == rfb::SConnection::stateWaitingForInit
                        ? static_cast<Handler>(&SProto::readInitData)
                        : static_cast<Handler>(&NoneProto::typeStep);
    return machine.run(this, *conn->inStream, first);
  }
  void authenticationComplete() override {
    if (conn->version.minor >= 8) {
      conn->outStream->writeU32(0);
      conn->outStream->flush();
    }
    writer = std::make_unique<rfb::SMsgWriterV3>(conn, conn->outStream);
  }
  void sendClose(const rfb::ConnClose&) override {}
  rfb::SMsgWriter* msgWriter() override { return writer.get(); }
  bool setStateHandler(Handler handler) override {
    machine.stateFn = handler ? handler : static_cast<Handler>(&NoneProto::finishStep);
    return true;
  }

 private:
  bool typeStep(rdr::InStream& in) {
    msgType = in.readU8();
    if (!getMsgHandler(msgType))
      throw plat::ProtocolError().formatMessage("invalid message type %d", msgType);
    return true;
  }
  bool finishStep(rdr::InStream&) {
    messageDone();
    machine.stateFn = nullptr;
    return true;
  }

  std::string permissions;
  rdr::StateMachine<Proto> machine;
  std::unique_ptr<rfb::SMsgWriter> writer;
};

// Registered for major version 3 while it exists (made after the server, which registers the
// real protocols).
class NoneProtoFactory : public rfb::SProtoFactory {
 public:
  explicit NoneProtoFactory(const char* permissions = "d") : permissions(permissions) {
    rfb::SConnection::registerProtoFactory(3, this);
  }
  ~NoneProtoFactory() override { rfb::SConnection::registerProtoFactory(3, nullptr); }

  std::unique_ptr<rfb::SProto> create(rfb::SConnection* conn) override {
    return std::make_unique<NoneProto>(conn, permissions);
  }
  rfb::Version supportedVersion(rfb::SConnection*) override { return rfb::Version(3, 8); }

  std::string permissions;
};

}  // namespace svr::testing

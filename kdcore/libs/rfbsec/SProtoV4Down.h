// The server's protocol objects for versions 3.3 to 4: the unframed security-type handshake
// (offer, the client's choice or the server's for 3.3, the type's own messages, the result),
// then version 3's one-byte messages or version 4's framed ones. The security types come from
// the connection's security-type registry; without one, or with nothing to offer, the client is
// refused right after the greeting.

#pragma once

#include <rfb/Proto.h>
#include <rfb/SMsgWriter.h>
#include <rfbsec/SecurityFactory.h>

#include <kdauth/AuthProto.h>
#include <kdutil/SecNums.h>
#include <rdr/FramedInStream.h>
#include <rdr/StateMachine.h>

#include <memory>
#include <vector>

namespace rfb {

class SProtoV4Down : public SProto, public kdauth::SConn {
 public:
  enum SecState { SecNone = 0, SecOffered = 1, SecDone = 2 };

  explicit SProtoV4Down(SConnection* conn);
  ~SProtoV4Down() override;

  void start() override;
  bool processSecurityMsg() override;
  bool processQueryMsg() override;
  void authenticationComplete() override;
  void sendClose(const ConnClose& reason) override;
  Security* cipher() override { return secType_.get(); }
  // U8 has type, then U32 type and the type's own state.
  void serializeIn(rdr::InStream& is) override;
  void serializeOut(rdr::OutStream& os) override;
  void keyExchangeComplete() override { secState_ = SecDone; }
  virtual void createWriter() = 0;

  int secState() const { return secState_; }

  // kdauth::SConn
  const std::vector<plat::String>& flowNames() override { return flowNames_; }
  const io::PropertySet& ioOptions() override;
  io::Io* io() override;

 protected:
  bool choiceStep(rdr::InStream& in);
  bool secMsgStep(rdr::InStream& in);
  void choose(std::uint32_t type);
  [[noreturn]] void refuse(const char* text);
  SSecTypeFactoryMgr* secTypeFactory();
  // Adds the connection's state and the step to a protocol error on its way out: " (in state
  // <state>, <step>)".
  void nameState(plat::ProtocolError& e, const char* step) const;

  std::unique_ptr<SSecType> secType_;
  rdr::StateMachine<Proto> secMachine_;
  SecNums secTypes_;
  std::vector<plat::String> flowNames_;
  int secState_ = SecNone;
};

class SProtoV3 : public SProtoV4Down {
 public:
  using SProtoV4Down::SProtoV4Down;

  bool processInitMsg() override;
  bool processInitExtsMsg() override;
  bool processMsg() override;
  SMsgWriter* msgWriter() override { return writer_.get(); }
  void inStreamAttached() override;
  void outStreamAttached() override;
  bool setStateHandler(Handler handler) override;
  void createWriter() override;

 private:
  bool typeStep(rdr::InStream& in);
  bool finishStep(rdr::InStream& in);
  const char* stepName() const;

  std::unique_ptr<SMsgWriterV3> writer_;
  rdr::StateMachine<Proto> machine_;
};

class SProtoV4 : public SProtoV4Down {
 public:
  explicit SProtoV4(SConnection* conn);

  bool extensionMessagesAllowed() override;
  bool processInitMsg() override { return processMsg(); }
  bool processInitExtsMsg() override { return processMsg(); }
  bool processMsg() override;
  void sendClose(const ConnClose& reason) override;
  SMsgWriter* msgWriter() override { return writer_.get(); }
  void inStreamAttached() override;
  void outStreamAttached() override;
  bool setStateHandler(Handler handler) override;
  void createWriter() override;

 private:
  bool startStep(rdr::InStream& in);
  bool typeStep(rdr::InStream& in);
  bool finishStep(rdr::InStream& in);
  const char* stepName() const;

  rdr::InStreamV4 framedIn_;
  std::unique_ptr<SMsgWriterV4> writer_;
  rdr::StateMachine<Proto> machine_;
};

class SProtoV3Factory : public SProtoFactory {
 public:
  std::unique_ptr<SProto> create(SConnection* conn) override;
  Version supportedVersion(SConnection*) override { return Version(3, 8); }
};

class SProtoV4Factory : public SProtoFactory {
 public:
  std::unique_ptr<SProto> create(SConnection* conn) override;
  Version supportedVersion(SConnection*) override { return Version(4, 1); }
};

// Registers the protocol objects of majors 3, 4 and 5 with SConnection (once is enough; again
// does no harm).
void registerProtoFactories();

}  // namespace rfb

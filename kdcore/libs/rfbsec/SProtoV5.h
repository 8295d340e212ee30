// The server's protocol object for versions 5 and 6: the cipher-suite negotiation, the key
// exchange through the chosen cipher, digests, authentication through the sub-protocol, an
// optional renegotiation, then the post-authentication messages. Every message in both
// directions is framed and starts with a 16-bit type.

#pragma once

#include <rfb/Proto.h>
#include <rfb/SMsgWriter.h>
#include <rfbsec/Security.h>

#include <kdauth/AuthProto.h>
#include <rdr/FramedInStream.h>
#include <rdr/StateMachine.h>

#include <memory>

namespace rfb {

class SCipherFactoryMgr;

// The client and the server share no cipher suite.
class NoMatchingCipherSuites : public ConnClose {
 public:
  NoMatchingCipherSuites();
};

class SProtoV5Up : public SProto, public SecVerifierCallback, public kdauth::SAuthProtoCallback {
 public:
  enum SecState {
    SecInit,
    SecExchange,
    SecSetKeys,
    AuthProto,
    AuthWaitingKeyExDone,
    AuthSetKeys,
    AuthCompleted,
    PostAuth,
  };
  static constexpr int msgTypeSecInit = 21;
  static constexpr int msgTypeSecExchange = 23;
  static constexpr int msgTypeAuth = 6;

  static const char* secStateName(int state);

  // Throws "bad protocol version" unless the minor version is 0.
  SProtoV5Up(SConnection* conn, std::unique_ptr<SMsgWriterV4> writer);
  ~SProtoV5Up() override;

  bool extensionMessagesAllowed() override { return true; }
  bool processMsg() override;
  void authenticationComplete() override;
  void sendClose(const ConnClose& reason) override;
  SMsgWriter* msgWriter() override { return writer_.get(); }
  Security* cipher() override { return cipher_.get(); }
  // U8 busy, U32 secState, U8 has cipher, then U32 suite and the cipher's state.
  void serializeIn(rdr::InStream& is) override;
  void serializeOut(rdr::OutStream& os) override;
  void inStreamAttached() override;
  void outStreamAttached() override;
  void keyExchangeComplete() override;
  bool setStateHandler(Handler handler) override;
  // Version-specific post-authentication messages; false when type is not one.
  virtual bool processExtraMsg(int type) { return false; }

  int secState() const { return secState_; }
  SCipher* currentCipher() const { return cipher_.get(); }

  // SecVerifierCallback
  void verified() override;

  // kdauth::SAuthProtoCallback
  rdr::InStream* inStream() override { return &framedIn_; }
  rdr::OutStream* startMsg(int type) override { return &writer_->startMsg(type); }
  void endMsg(bool flush) override { writer_->endMsg(flush); }
  plat::MBuf<unsigned char> sessionId() override;
  const io::PropertySet& ioOptions() override;
  io::Io* io() override;
  void authenticated(std::unique_ptr<kdauth::SSession> session) override;
  void authClose(const ConnClose& reason) override;
  void authCloseEx(const plat::Exception& e) override;

 protected:
  bool isIdle() const;

  bool idleStep(rdr::InStream& in);
  bool typeStep(rdr::InStream& in);
  bool finishStep(rdr::InStream& in);
  bool pausedStep(rdr::InStream& in);
  bool secInitStep(rdr::InStream& in);
  bool secExchangeStep(rdr::InStream& in);
  bool digestStep(rdr::InStream& in);
  bool keyChangeStep(rdr::InStream& in);
  bool authMsgStep(rdr::InStream& in);
  [[noreturn]] void invalidType(const char* suffix);
  void startAuth();

  std::unique_ptr<SMsgWriterV4> writer_;
  std::unique_ptr<SCipher> cipher_;
  SCipherFactoryMgr* cf_;
  std::unique_ptr<kdauth::SAuthProto> auth_;
  int secState_ = SecInit;
  rdr::InStreamV4 framedIn_;
  rdr::StateMachine<Proto> machine_;
};

class SProtoV5 : public SProtoV5Up {
 public:
  using SProtoV5Up::SProtoV5Up;
};

class SProtoV5Factory : public SProtoFactory {
 public:
  std::unique_ptr<SProto> create(SConnection* conn) override;
  // (5, 0) only with a cipher registry: while the version is not yet known, then only when some
  // suite can be offered.
  Version supportedVersion(SConnection* conn) override;
};

}  // namespace rfb

// The server side of the authentication sub-protocol of versions 5 and up: offers the methods
// that the configured flows allow, runs the chosen method's object and follows the flows until
// one is exhausted (authenticated) or none is left (closed). An empty flow authenticates at
// once with the "None" session, without a message.

#pragma once

#include <kdauth/AuthProto.h>
#include <kdauth/AuthRequest.h>
#include <kdauth/SAuthFlows.h>

#include <memory>
#include <set>
#include <vector>

namespace kdauth {

class SAuthFactoryMgr;

class SAuthProtoImpl : public SAuthProto, public SConn {
 public:
  static constexpr int msgTypeAuthOffer = 6;
  static constexpr int msgTypeAuthChoice = 7;
  static constexpr int msgTypeAuthExchange = 24;

  SAuthProtoImpl(SAuthProtoCallback* callback, SAuthFactoryMgr* factories);
  ~SAuthProtoImpl() override;

  void start() override;
  bool processMsg(int type) override;

  // SConn
  const std::vector<plat::String>& flowNames() override { return flowNames_; }
  int authLimit() override { return callback_->authLimit(); }
  const io::PropertySet& ioOptions() override { return callback_->ioOptions(); }
  io::Io* io() override { return callback_->io(); }
  SSession* session() override { return session_.get(); }
  void authClose(const rfb::ConnClose& reason) override { callback_->authClose(reason); }
  void authCloseEx(const plat::Exception& e) override { callback_->authCloseEx(e); }
  plat::MBuf<unsigned char> sessionId() override { return callback_->sessionId(); }
  rdr::InStream* inStream() override { return callback_->inStream(); }
  rdr::OutStream* startMsg(int type) override { return callback_->startMsg(type); }
  void endMsg(bool flush) override { callback_->endMsg(flush); }
  void authSucceeded(std::unique_ptr<SSession> session) override;

 private:
  void offerOrFinish();
  void methodDone();

  SAuthProtoCallback* callback_;
  SAuthFactoryMgr* factories_;
  std::unique_ptr<SAuth> auth_;
  std::unique_ptr<SSession> session_;
  SAuthFlows flows_;
  std::set<int> failed_;
  std::vector<plat::String> flowNames_;
  AuthOfferList offers_;
  plat::MBuf<unsigned char> chosenOffer_;
  int expectMsgType_ = msgTypeAuthChoice;
  bool inMsg_ = false;
};

// Makes SAuthProtoImpl over one factory manager.
class SAuthProtoImplFactory : public SAuthProtoFactory {
 public:
  explicit SAuthProtoImplFactory(SAuthFactoryMgr* factories) : factories_(factories) {}
  std::unique_ptr<SAuthProto> create(SAuthProtoCallback* callback) override;

 private:
  SAuthFactoryMgr* factories_;
};

}  // namespace kdauth

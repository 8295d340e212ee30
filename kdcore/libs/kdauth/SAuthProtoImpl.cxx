/*
 * Runs the server side of the authentication exchange. `start` loads the flows and `offerOrFinish`
 * either hands the accumulated session to the callback, once a flow is empty, or sends one offer
 * per flow head. `processMsg` accepts the client's choice, builds the method object and then
 * forwards exchange messages to it. When the method finishes, `methodDone` advances or prunes the
 * flows and loops back to `offerOrFinish`. `expectMsgType_` alternates between choice and
 * exchange, and each succeeding method's session is merged into `session_`.
 */
#include <kdauth/SAuthProtoImpl.h>

#include <kdauth/Permissions.h>
#include <kdauth/SAuthFactory.h>
#include <kdauth/SSession.h>

#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace kdauth {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("SAuthProtoImpl");
  return log;
}

}  // namespace

SAuthProtoImpl::SAuthProtoImpl(SAuthProtoCallback* callback, SAuthFactoryMgr* factories)
    : callback_(callback), factories_(factories) {}

SAuthProtoImpl::~SAuthProtoImpl() = default;

void SAuthProtoImpl::start() {
  factories_->getFlows(flows_, callback_->ioOptions());
  // The None session is created before offerOrFinish, which then sees the empty flow and
  // authenticates at once without sending anything.
  if (flows_.hasEmptyFlow()) {
    vlog().info("No auth required");
    session_ = factories_->createNoneSession();
  }
  offerOrFinish();
}

void SAuthProtoImpl::offerOrFinish() {
  if (flows_.hasEmptyFlow()) {
    callback_->authenticated(std::move(session_));
    return;
  }
  offers_.clear();
  flowNames_ = flows_.firstNames(-1);
  // Manual iteration because erase returns the next flow.
  for (auto flow = flows_.begin(); flow != flows_.end();) {
    const int method = flow->front().method;
    rdr::MemOutStream data;
    // A flow whose head method writes no offer is erased, so it can never be chosen later.
    if (factories_->writeOffer(method, this, data)) {
      AuthOffer offer{method, {}};
      offer.data.assign(data.length(), static_cast<const unsigned char*>(data.data()));
      offers_.push_back(std::move(offer));
      vlog().info("Offering auth method %s(%d) [required=%d]", methodName(method).c_str(), method,
                  1);
      ++flow;
    } else {
      flow = flows_.erase(flow);
    }
  }
  if (offers_.empty()) {
    registerTranslations();
    // The text depends on whether any method has failed yet: none configured at all versus none
    // left.
    const char* key =
        failed_.empty() ? "kdauth_no_auth_methods_initial" : "kdauth_no_auth_methods_left";
    throw rfb::ConnClose(loc::tr(key), "NoAuthMethods", 13);
  }
  rdr::OutStream* os = callback_->startMsg(msgTypeAuthOffer);
  os->writeU8(1);
  offers_.write(*os);
  callback_->endMsg(true);
  // Only a choice is accepted next.
  expectMsgType_ = msgTypeAuthChoice;
}

bool SAuthProtoImpl::processMsg(int type) {
  // E.g. an exchange message (24) straight after an offer is rejected here.
  if (type != expectMsgType_)
    throw plat::ProtocolError().formatMessage("invalid auth msg type %d", type);
  if (type == msgTypeAuthChoice) {
    PLAT_ASSERT_MSG(!auth_, "!auth");
    const int method = callback_->inStream()->readU16();
    const AuthOffer* offer = offers_.find(method);
    if (!offer) throw plat::ProtocolError("selected method was not offered");
    vlog().info("Client chose auth method %s(%d)", methodName(method).c_str(), method);
    // The offer bytes are copied into a member before offers_ is cleared, because createAuth
    // receives a span over chosenOffer_.
    chosenOffer_ = offer->data;
    offers_.clear();
    expectMsgType_ = msgTypeAuthExchange;
    // Narrows the names the method sees to the flows that begin with the chosen method.
    flowNames_ = flows_.firstNames(method);
    auth_ = factories_->createAuth(method, this, {chosenOffer_.size, chosenOffer_.buf});
    auth_->start();
    return true;
  }
  struct Restore {
    bool& flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{inMsg_, inMsg_};
  inMsg_ = true;
  if (!auth_->processMsg(type)) return false;
  if (auth_->finished) methodDone();
  return true;
}

void SAuthProtoImpl::authSucceeded(std::unique_ptr<SSession> session) {
  PLAT_ASSERT_MSG(expectMsgType_ == msgTypeAuthExchange, "expectMsgType == msgTypeAuthExchange");
  // Merging appends the new method names, so names.back() in methodDone is the newest.
  if (session_)
    session_->merge(*session);
  else
    session_ = std::move(session);
  if (inMsg_) return;
  // Outside a message there is no caller to throw to, so closes are reported through authClose;
  // other platform exceptions are wrapped in a ConnClose.
  try {
    methodDone();
  } catch (rfb::ConnClose& e) {
    callback_->authClose(e);
  } catch (plat::Exception& e) {
    callback_->authClose(rfb::ConnClose(e));
  }
}

void SAuthProtoImpl::methodDone() {
  PLAT_ASSERT_MSG(auth_, "auth");
  const int method = auth_->methodNumber();
  if (auth_->succeeded) {
    PLAT_ASSERT_MSG(session_, "session");
    const auto& names = session_->methodNames();
    // The method's recorded name must equal a flow entry's name, e.g. (1,"m1"), or advance drops
    // that flow.
    flows_.advance(method, names.empty() ? "" : names.back().c_str());
    PLAT_ASSERT_MSG(!flows_.empty(), "!authFlows.empty()");
  } else {
    // A method allowed to retry is not added, so its flows stay offered; removeContaining still
    // prunes flows containing earlier failures.
    if (!auth_->retryAllowed()) failed_.insert(method);
    flows_.removeContaining(failed_);
  }
  // Cleared before offerOrFinish rebuilds it from the remaining flows.
  flowNames_.clear();
  auth_.reset();
  offerOrFinish();
}

std::unique_ptr<SAuthProto> SAuthProtoImplFactory::create(SAuthProtoCallback* callback) {
  return std::make_unique<SAuthProtoImpl>(callback, factories_);
}

}  // namespace kdauth

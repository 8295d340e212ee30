#include <nbSvr/NbProxy.h>

#include <score/Mode.h>

#include <smisc/ModuleStateRegistry.h>

#include <crypto/ObfPasswd.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SModuleNbProxy");

constexpr const char* kStateName = "SModuleNbProxy";

bool isService() {
  return score::mode() == score::kModeService;
}

}  // namespace

score::SModule* SFeatureNbProxy::newModule(score::SModuleMgr* core) {
  return new SModuleNbProxy(core);
}

SModuleNbProxy::SModuleNbProxy(score::SModuleMgr* core)
    : SModule(core),
      ProxyConfigParam(plat::kPriorityDefault, plat::Configuration::global(), 0),
      registry_(smisc::ModuleStateRegistry::forCore(core)),
      previous_(http::ProxyConfig::current) {
  // The module is installed as current here; the destructor restores the previous one only if this
  // is still current.
  http::ProxyConfig::current = this;
  registry_.registerState(this, kStateName);
  if (!isService()) return;
  try {
    // Only the service restores; a user-mode process keeps its own configured values.
    registry_.restoreState(this);
  } catch (const plat::Exception& e) {
    // A state that does not read leaves the service with its own settings.
    vlog.error("Saved proxy not restored: %s", e.str());
  }
  const plat::String server = getProxyServer();
  if (server.c_str() && *server.c_str()) vlog.info("Using saved proxy: %s", server.c_str());
}

SModuleNbProxy::~SModuleNbProxy() {
  registry_.registerState(this, nullptr);
  if (http::ProxyConfig::current == this) http::ProxyConfig::current = previous_;
}

void SModuleNbProxy::setProxyServer(const char* server) {
  ProxyConfigParam::setProxyServer(server);
  // The save is deferred to the timer rather than done inside the setter.
  timer_.start(0);
}

void SModuleNbProxy::setUserName(const char* user) {
  ProxyConfigParam::setUserName(user);
  timer_.start(0);
}

void SModuleNbProxy::setPassword(const char* password) {
  ProxyConfigParam::setPassword(password);
  timer_.start(0);
}

bool SModuleNbProxy::timerFired(plat::Timer*) {
  // The service never saves state.
  if (isService()) return false;
  try {
    registry_.saveState(this);
  } catch (const plat::Exception& e) {
    // An empty type name leaves out the brackets.
    if (*e.typeName())
      vlog.error("[%s] %s", e.typeName(), e.str());
    else
      vlog.error("%s", e.str());
  }
  return false;
}

void SModuleNbProxy::serializeOut(rdr::OutStream& out) {
  out.writeString(getProxyServer().c_str());
  out.writeString(getUserName().c_str());
  const plat::SecureString password = getPassword();
  // A null password is written as an empty one, so serializeIn always finds a password field.
  crypto::writeObfPasswd(out, password.c_str() ? password.c_str() : "");
}

void SModuleNbProxy::serializeIn(rdr::InStream& in) {
  const plat::String server = in.readString(kMaxText);
  const plat::String user = in.readString(kMaxText);
  const plat::SecureString password = crypto::readObfPasswd(in);
  // Through the base, so that restoring saves nothing.
  ProxyConfigParam::setProxyServer(server.c_str());
  ProxyConfigParam::setUserName(user.c_str());
  ProxyConfigParam::setPassword(password.c_str());
}

}  // namespace nbSvr

// The "NbProxy" feature: the process's proxy settings as a configuration-backed ProxyConfig that
// carries the proxy that worked for the user across the hand-over to the service. In user mode
// every change is saved (once per turn of the loop) as the module state "SModuleNbProxy"; the
// service, which cannot see the user's proxy settings, restores it at start and saves nothing.

#pragma once

#include <score/SFeature.h>
#include <score/SModule.h>

#include <http/ProxyConfig.h>
#include <plat/TimerManager.h>
#include <rdr/Serializable.h>

namespace smisc {
class ModuleStateRegistry;
}

namespace nbSvr {

class SFeatureNbProxy : public score::SFeature {
 public:
  explicit SFeatureNbProxy(score::SFeatureManager* manager) : SFeature("NbProxy", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

class SModuleNbProxy : public score::SModule,
                       public http::ProxyConfigParam,
                       private rdr::Serializable,
                       private plat::Timer::Callback {
 public:
  static constexpr unsigned kMaxText = 1024;

  // Becomes the process's current proxy settings; the service restores the saved ones.
  explicit SModuleNbProxy(score::SModuleMgr* core);
  // The previous settings are current again.
  ~SModuleNbProxy() override;

  void setOption(int) override {}
  void setProxyServer(const char* server) override;
  void setUserName(const char* user) override;
  void setPassword(const char* password) override;

 private:
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;
  bool timerFired(plat::Timer* timer) override;

  smisc::ModuleStateRegistry& registry_;
  plat::Timer timer_{this};
  http::ProxyConfig* previous_;
};

}  // namespace nbSvr

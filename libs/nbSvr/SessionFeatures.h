// The support session's two features: "NbSvr", which owns what every session module of the
// process shares (the RFB server's part in cloud connection offers), and "SecurityNb", which
// narrows RFB security to the pre-shared-key cipher suites keyed by those offers, with no
// further authentication.

#pragma once

#include <score/SFeature.h>

#include <screenrecorder/server/SModuleScreenRecorder.h>

#include <hosted/HostedClientConfig.h>
#include <hosted/native/RfbOfferCallback.h>

#include <memory>

namespace nbSvr {

class SFeatureNbSvr : public score::SFeature {
 public:
  // recorder: the "ScreenRecorder" feature, earlier in the list.
  SFeatureNbSvr(score::SFeatureManager* manager, screenrecorder::SFeatureScreenRecorder* recorder);

  // The user-mode server is the person's start of the program: without a usable cloud
  // configuration it would never show them anything, so a missing or damaged one ends the start
  // with a text in their language that names the file. The configuration read here serves the
  // first session module.
  void serverStarted() override;
  // The session module, with the cloud configuration of the package beside the program or
  // built in; without one the process has no session (logged).
  score::SModule* newModule(score::SModuleMgr* core) override;
  // The offers are bound to the thread of the cores' loop, which in the service is not the
  // thread that made the features: made with the first core, dropped with the last.
  void attachCore(score::SModuleMgr* core, bool attach) override;

  // Null while no core is attached.
  hosted::RfbOfferCallback* offerCallback() { return offerCallback_.get(); }
  screenrecorder::SFeatureScreenRecorder* recorder() const { return recorder_; }

 private:
  std::unique_ptr<hosted::RfbOfferCallback> offerCallback_;
  plat::SharedPtr<hosted::HostedClientConfig> config_;
  int cores_ = 0;
  screenrecorder::SFeatureScreenRecorder* recorder_;
};

class SFeatureSecurityNb : public score::SFeatureSecurity {
 public:
  static constexpr const char* kEncryption = "RA4-PSK-Only_128,RA4b-PSK-Only_256,RA4-PSK-Only_256";
  static constexpr const char* kAuthentication = "None";

  explicit SFeatureSecurityNb(score::SFeatureManager* manager);
  ~SFeatureSecurityNb() override;

  // "Encryption" and "Authentication" at the command line's priority, before it is read.
  void startPhase1() override;
  void addFactories() override;
};

}  // namespace nbSvr

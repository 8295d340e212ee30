/*
 * Sets up the support session's server features. SFeatureNbSvr loads the cloud configuration when
 * the user-mode server starts and hands it to the session module it makes, loading it there when
 * none is held. It also keeps one offer callback for as long as any core is attached.
 * SFeatureSecurityNb presets the encryption and authentication settings and adds the
 * pre-shared-key cipher factory.
 */
#include <nbSvr/SessionFeatures.h>

#include <nbSvr/Branding.h>
#include <nbSvr/CloudCredentials.h>
#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/SModuleNbSvr.h>

#include <score/Mode.h>

#include <svr/SecurityManagers.h>

#include <kdauth/SAuthFactory.h>
#include <loc/Format.h>
#include <loc/Localize.h>
#include <os/DataFileDirs.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <rfbsec/CipherRA4PskOnly.h>
#include <rfbsec/SecFactoryMgr.h>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SFeatureNbSvr");

}  // namespace

SFeatureNbSvr::SFeatureNbSvr(score::SFeatureManager* manager,
                             screenrecorder::SFeatureScreenRecorder* recorder)
    : SFeature("NbSvr", manager), recorder_(recorder) {}

void SFeatureNbSvr::serverStarted() {
  // Only the enabled user mode checks at start; in other cases newModule loads the configuration
  // itself.
  if (score::mode() != score::kModeUser || !isEnabled()) return;
  const std::vector<plat::String> folders = os::getDataFileDirs();
  try {
    config_ = loadCloudConfig(folders);
  } catch (const plat::Exception& e) {
    vlog.error("No support session without a cloud configuration: %s",
               plat::ExceptionText(e).c_str());
    // The file name is worked out only for the message, after loading failed.
    const plat::String file = cloudConfigFile(folders);
    // Translations are registered before trRaw looks the text up.
    registerTranslations();
    throw plat::Exception(
        "%s", loc::formatText(loc::trRaw("nbSvr_cloudconfig_unusable"), file.c_str()).c_str());
  }
}

score::SModule* SFeatureNbSvr::newModule(score::SModuleMgr* core) {
  // Uses the configuration serverStarted loaded, if any. Otherwise it loads one here, and a
  // failure yields no module rather than an exception.
  plat::SharedPtr<hosted::HostedClientConfig> config = std::move(config_);
  if (!config) {
    try {
      config = loadCloudConfig();
    } catch (const plat::Exception& e) {
      vlog.error("No support session without a cloud configuration: %s",
                 plat::ExceptionText(e).c_str());
      return nullptr;
    }
  }
  // The module gets the shared offer callback, which is null if no core is attached.
  return new SModuleNbSvr(core, config, offerCallback_.get(), recorder_,
                          Branding::instance().teamId.c_str());
}

void SFeatureNbSvr::attachCore(score::SModuleMgr* core, bool attach) {
  // cores_ counts attached cores. The callback is made on 0→1 before the base attach and dropped
  // on 1→0 after the base detach. For example, with two cores attached, detaching one keeps the
  // callback.
  if (attach && cores_++ == 0) offerCallback_ = std::make_unique<hosted::RfbOfferCallback>();
  SFeature::attachCore(core, attach);
  if (!attach && --cores_ == 0) offerCallback_.reset();
}

SFeatureSecurityNb::SFeatureSecurityNb(score::SFeatureManager* manager)
    : SFeatureSecurity("SecurityNb", manager) {}

SFeatureSecurityNb::~SFeatureSecurityNb() = default;

void SFeatureSecurityNb::startPhase1() {
  plat::Configuration* global = plat::Configuration::global();
  global->setParameter("Encryption", kEncryption, plat::kPriorityPreference);
  global->setParameter("Authentication", kAuthentication, plat::kPriorityPreference);
}

void SFeatureSecurityNb::addFactories() {
  // The only cipher factory added, bound to the security manager's cipher factory manager.
  cipherFactories.push_back(
      std::make_unique<rfbsec::SCipherRA4PskOnlyFactory>(sManager()->getCipherFactoryMgr()));
}

}  // namespace nbSvr

#include <nbSvr/SessionFeatures.h>

#include <svr/SecurityManagers.h>

#include <kdauth/SAuthFactory.h>
#include <plat/Configuration.h>
#include <rfbsec/CipherRA4PskOnly.h>
#include <rfbsec/SecFactoryMgr.h>

namespace nbSvr {

SFeatureNbSvr::SFeatureNbSvr(score::SFeatureManager* manager, score::SFeature* recorder)
    : SFeature("NbSvr", manager), recorder_(recorder) {}

SFeatureSecurityNb::SFeatureSecurityNb(score::SFeatureManager* manager)
    : SFeatureSecurity("SecurityNb", manager) {}

SFeatureSecurityNb::~SFeatureSecurityNb() = default;

void SFeatureSecurityNb::startPhase1() {
  plat::Configuration* global = plat::Configuration::global();
  global->setParameter("Encryption", kEncryption, plat::kPriorityPreference);
  global->setParameter("Authentication", kAuthentication, plat::kPriorityPreference);
}

void SFeatureSecurityNb::addFactories() {
  cipherFactories.push_back(
      std::make_unique<rfbsec::SCipherRA4PskOnlyFactory>(sManager()->getCipherFactoryMgr()));
}

}  // namespace nbSvr

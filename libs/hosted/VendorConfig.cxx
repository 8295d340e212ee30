/*
 * Builds the vendor configuration from a package: a trust manager holding every certificate that
 * parses, the built-in bootstrap configuration and the package checksum. Each constructor runs
 * load through wrapped. wrapped either lets a HostedException keep its own id or logs it and
 * rethrows it as ConfigPkg, as it does with every other plat::Exception. Any failure escapes the
 * constructor, so the accessors are reachable only after load has filled all three members.
 */
#include <hosted/Bed.h>
#include <hosted/HostedException.h>
#include <hosted/HostedParameters.h>
#include <hosted/Package.h>
#include <hosted/VendorConfig.h>

#include <os/TestFeatures.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <ssl/SslCertLookup.h>
#include <ssl/SslTrustManager.h>

namespace hosted {

namespace {

plat::LogSrc vlog("VendorConfig");

// Priority of settings that preferences cannot override.
constexpr int kPolicyPriority = 40;

// Runs f, turning every failure into "ConfigPkg"; a HostedException passes through when
// keepHosted.
template <typename F>
void wrapped(bool keepHosted, F f) {
  try {
    f();
  } catch (const HostedException& e) {
    // With keepHosted, a HostedException thrown by the package reader or anywhere in load keeps
    // its own stage and id.
    if (keepHosted) throw;
    vlog.error("Unable to read VendorConfig: %s", e.str());
    throw HostedException(kStageConfiguration, kErrConfigPkg, e.str());
  } catch (const plat::Exception& e) {
    vlog.error("Unable to read VendorConfig: %s", e.str());
    throw HostedException(kStageConfiguration, kErrConfigPkg, e.str());
  }
}

}  // namespace

VendorConfig::VendorConfig(const plat::MBuf<unsigned char>& packageBytes) {
  vlog.debug("Reading VendorConfig from configData");
  wrapped(true, [&] { load(PackageReader(packageBytes)); });
}

VendorConfig::VendorConfig(const char* packagePath) {
  vlog.debug("Reading VendorConfig from %s", packagePath);
  wrapped(true, [&] { load(PackageReader(packagePath)); });
}

VendorConfig::VendorConfig(const PackageReader& package) {
  wrapped(false, [&] { load(package); });
}

VendorConfig::~VendorConfig() = default;

void VendorConfig::load(const PackageReader& package) {
  // The trust manager takes ownership of the lookup; certs stays usable for adding certificates
  // because trustManager_ keeps that object alive.
  auto lookup = std::make_unique<ssl::SslCertLookupCustom>();
  ssl::SslCertLookupCustom* certs = lookup.get();
  trustManager_ = ssl::makeTrustManager(std::move(lookup));

  BedReader reader(package.section(kCertificatesSection).buf,
                   package.section(kCertificatesSection).size);
  BedPtr section = reader.read(nullptr, true);
  int added = 0;
  int index = 0;
  for (const BedPtr& element : section->asMap().get("certificates").asSeq().elements) {
    ssl::CertPtr cert;
    // A bad certificate is logged and skipped; only a package with no usable certificate fails.
    try {
      cert =
          ssl::loadCertificatePem(element->asMap().get("kiv/PEM-certificate").asString().c_str());
      certs->add(cert);
      ++added;
    } catch (const plat::Exception& e) {
      // Names the certificate by subject when it parsed but could not be added, else by position,
      // e.g. "2" for the third entry.
      plat::String where = cert ? cert->subject : plat::strFormat("%d", index);
      vlog.error("Error in Certificate \"%s\": %s", where.c_str(), e.str());
    }
    ++index;
  }
  if (added == 0) throw plat::Exception("Could not load any certificates from VendorConfig");

  bootstrapConfig_ = std::make_unique<BootstrapConfig>(package.section(kBootstrapSection), nullptr,
                                                       nullptr, false);
  if (const char* website = bootstrapConfig_->parameter("enterprise/website-uri"))
    plat::params::productUri.setFromString(website, 0);
  // With test features on, the portal address is set at priority 0 instead of the policy priority,
  // so preferences can still change it.
  if (const char* portal = bootstrapConfig_->parameter("enterprise/portal-uri"))
    portalUri.setFromString(portal, plat::testFeaturesEnabled() ? 0 : kPolicyPriority);
  package.checksum(checksum_);
}

}  // namespace hosted

/*
 * The public constructors delegate to one that stores the principal texts, then build the vendor
 * configuration from a package path, bytes or reader, and run loadClientCertificate inside
 * configure. configure passes HostedExceptions on unchanged and turns any other plat::Exception
 * into a ConfigPkg HostedException. loadClientCertificate also creates the bootstrap cache over
 * the store and the vendor configuration, so it has to run after vendorConfig_ is set.
 * setPrincipal replaces the four principal texts later.
 */
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedException.h>
#include <hosted/Package.h>

#include <plat/Uuid.h>

namespace hosted {

HostedClientConfig::HostedClientConfig(const char* principalName, os::PersistentStore* store,
                                       const char* principalPassword, const char* principalToken,
                                       const char* businessId)
    : principalName_(principalName), businessId_(businessId), store_(store) {
  principalPassword_.assign(principalPassword);
  principalToken_.assign(principalToken);
}

HostedClientConfig::HostedClientConfig(const char* principalName, const char* packagePath,
                                       os::PersistentStore* store, const char* principalPassword,
                                       const char* principalToken, const char* businessId)
    : HostedClientConfig(principalName, store, principalPassword, principalToken, businessId) {
  // The VendorConfig is built before configure, so an exception from its constructor is not
  // wrapped.
  vendorConfig_ = plat::SharedPtr<VendorConfig>(new VendorConfig(packagePath));
  // The package at the path is read once more, this time for the certificate sections.
  configure([&] { loadClientCertificate(PackageReader(packagePath)); });
}

HostedClientConfig::HostedClientConfig(const char* principalName,
                                       const plat::MBuf<unsigned char>& packageBytes,
                                       os::PersistentStore* store, const char* principalPassword,
                                       const char* principalToken, const char* businessId)
    : HostedClientConfig(principalName, store, principalPassword, principalToken, businessId) {
  vendorConfig_ = plat::SharedPtr<VendorConfig>(new VendorConfig(packageBytes));
  configure([&] { loadClientCertificate(PackageReader(packageBytes)); });
}

HostedClientConfig::HostedClientConfig(const char* principalName, const PackageReader& package,
                                       os::PersistentStore* store, const char* principalPassword,
                                       const char* principalToken, const char* businessId)
    : HostedClientConfig(principalName, store, principalPassword, principalToken, businessId) {
  vendorConfig_ = plat::SharedPtr<VendorConfig>(new VendorConfig(package));
  configure([&] { loadClientCertificate(package); });
}

HostedClientConfig::~HostedClientConfig() = default;

template <typename F>
void HostedClientConfig::configure(F steps) {
  try {
    steps();
  } catch (const HostedException&) {
    throw;
  } catch (const plat::Exception& e) {
    throw HostedException(kStageConfiguration, kErrConfigPkg, e.str());
  }
}

void HostedClientConfig::loadClientCertificate(const PackageReader& package) {
  // The random identifier is made only while none is set, so a later call keeps it.
  if (businessId_.isNull()) businessId_ = plat::Uuid::random().toString();
  // Both buffers are cleared first, so a package with only one of the two sections leaves both
  // empty and hasClientCertificate false.
  clientCertificate_.clear();
  clientKey_.clear();
  if (package.hasSection(kClientCertificateSection) && package.hasSection(kClientKeySection)) {
    clientCertificate_.assign(package.section(kClientCertificateSection));
    clientKey_.assign(package.section(kClientKeySection));
  }
  // A new cache replaces the old one; copies made earlier keep sharing the old cache.
  bootstrapCache_ =
      plat::SharedPtr<BootstrapCache>(new BootstrapCache(store_, vendorConfig_.get()));
}

void HostedClientConfig::setPrincipal(const char* name, const char* password, const char* token,
                                      const char* extra) {
  principalName_ = name;
  principalPassword_.assign(password);
  principalToken_.assign(token);
  principalExtra_.assign(extra);
}

}  // namespace hosted

// The identity with which this program talks to the cloud: the principal's credentials, the
// business identifier sent with every request, an optional TLS client certificate, the vendor
// configuration of the cloud configuration package, and the bootstrap cache. One instance,
// held through plat::SharedPtr, serves every cloud client of the process; copies share the
// vendor configuration and the cache. Owner thread only.

#pragma once

#include <hosted/BootstrapCache.h>
#include <hosted/VendorConfig.h>

#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

namespace os {
class PersistentStore;
}

namespace hosted {

class PackageReader;

class HostedClientConfig {
 public:
  static constexpr const char* kClientCertificateSection = "client.certificate";
  static constexpr const char* kClientKeySection = "client.key";

  // From a package file, the package bytes or a package already read. A null business
  // identifier becomes a fresh random UUID. Failures are HostedExceptions ("ConfigPkg" for a
  // package that cannot be read).
  HostedClientConfig(const char* principalName, const char* packagePath, os::PersistentStore* store,
                     const char* principalPassword, const char* principalToken,
                     const char* businessId);
  HostedClientConfig(const char* principalName, const plat::MBuf<unsigned char>& packageBytes,
                     os::PersistentStore* store, const char* principalPassword,
                     const char* principalToken, const char* businessId);
  HostedClientConfig(const char* principalName, const PackageReader& package,
                     os::PersistentStore* store, const char* principalPassword,
                     const char* principalToken, const char* businessId);
  // HostedClientConfigCopy: the texts and buffers copied, vendor configuration and cache shared.
  HostedClientConfig(const HostedClientConfig& other) = default;
  HostedClientConfig& operator=(const HostedClientConfig&) = delete;
  ~HostedClientConfig();

  // The business identifier when none was given, the client certificate and key (both or
  // neither), and a new bootstrap cache.
  void loadClientCertificate(const PackageReader& package);

  // Set when a session is joined; every request reads them when it is made.
  void setPrincipal(const char* name, const char* password, const char* token, const char* extra);

  const char* principalName() const { return principalName_.c_str(); }
  const char* principalPassword() const { return principalPassword_.c_str(); }
  const char* getPrincipalToken() const { return principalToken_.c_str(); }
  // The fourth principal text: not used by requests; cloud connections receive it with the
  // principal name.
  const char* principalExtra() const { return principalExtra_.c_str(); }
  const char* businessId() const { return businessId_.c_str(); }
  os::PersistentStore* store() const { return store_; }
  const plat::MBuf<unsigned char>& clientCertificate() const { return clientCertificate_; }
  const plat::MBuf<unsigned char>& clientKey() const { return clientKey_; }
  bool hasClientCertificate() const { return clientCertificate_.size > 0 && clientKey_.size > 0; }
  VendorConfig& vendorConfig() const { return *vendorConfig_; }
  BootstrapCache& bootstrapCache() const { return *bootstrapCache_; }

 private:
  HostedClientConfig(const char* principalName, os::PersistentStore* store,
                     const char* principalPassword, const char* principalToken,
                     const char* businessId);
  // Runs the package steps, keeping HostedExceptions and wrapping every other failure.
  template <typename F>
  void configure(F steps);

  plat::String principalName_;
  plat::SecureString principalPassword_;
  plat::SecureString principalToken_;
  plat::SecureString principalExtra_;
  plat::String businessId_;
  os::PersistentStore* store_;
  plat::SecretBytes clientCertificate_;
  plat::SecretBytes clientKey_;
  // Declared after the vendor configuration it refers to, so it is released first.
  plat::SharedPtr<VendorConfig> vendorConfig_;
  plat::SharedPtr<BootstrapCache> bootstrapCache_;
};

}  // namespace hosted

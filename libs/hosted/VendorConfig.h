// What the cloud configuration package provides: the trust anchors for the cloud (which verify
// every cloud TLS connection and every signed bootstrap configuration), the built-in bootstrap
// configuration, and the package checksum that ties bootstrap cache entries to this package.

#pragma once

#include <hosted/BootstrapConfig.h>

#include <plat/MBuf.h>

#include <memory>

namespace ssl {
class SslTrustManager;
}

namespace hosted {

class PackageReader;

class VendorConfig {
 public:
  static constexpr const char* kBootstrapSection = "vendorCfg.BootstrapConfig";
  static constexpr const char* kCertificatesSection = "vendorCfg.Certificates";

  // From the package bytes or a package file; a HostedException from the built-in bootstrap
  // configuration passes through, every other failure becomes "ConfigPkg".
  explicit VendorConfig(const plat::MBuf<unsigned char>& packageBytes);
  explicit VendorConfig(const char* packagePath);
  // From a package already read; every failure becomes "ConfigPkg".
  explicit VendorConfig(const PackageReader& package);
  ~VendorConfig();
  VendorConfig(const VendorConfig&) = delete;
  VendorConfig& operator=(const VendorConfig&) = delete;

  ssl::SslTrustManager* trustManager() const { return trustManager_.get(); }
  const BootstrapConfig& bootstrapConfig() const { return *bootstrapConfig_; }
  const plat::MBuf<unsigned char>& checksum() const { return checksum_; }

 private:
  void load(const PackageReader& package);

  std::unique_ptr<ssl::SslTrustManager> trustManager_;
  std::unique_ptr<BootstrapConfig> bootstrapConfig_;
  plat::MBuf<unsigned char> checksum_;
};

}  // namespace hosted

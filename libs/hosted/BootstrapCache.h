// The last signed bootstrap configuration received, kept so that a later request for the same
// bootstrap URI needs no network and the bootstrap walks know which server answered last. It is
// saved as a package in the persistent store when there is one, else kept in memory only.
// Owner thread only.

#pragma once

#include <hosted/BootstrapConfig.h>

#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>

namespace os {
class PersistentStore;
}

namespace hosted {

class VendorConfig;

class BootstrapCache {
 public:
  static constexpr const char* kStoreKey = "BootstrapCache.pkg";

  // Loads the stored entry, if any; one that does not verify is removed. Neither store (may be
  // null) nor vendor configuration is owned.
  BootstrapCache(os::PersistentStore* store, const VendorConfig* vendorConfig);
  BootstrapCache(const BootstrapCache&) = delete;
  BootstrapCache& operator=(const BootstrapCache&) = delete;

  // A configuration is held and its expiry (UTC) has not passed.
  bool isValid() const;
  // refreshBefore (UTC) has not passed.
  bool isFresh() const;
  const plat::SharedPtr<BootstrapConfig>& config() const { return config_; }
  const plat::String& sourceUrl() const { return sourceUrl_; }
  int64_t expiry() const { return expiry_; }
  int64_t refreshBefore() const { return refreshBefore_; }

  // Keeps a signed configuration (an unsigned one is refused, keeping the old entry) with the
  // bytes it was received as, and saves it.
  void update(const plat::SharedPtr<BootstrapConfig>& config,
              const plat::MBuf<unsigned char>& received, const char* url, int64_t expiry,
              int64_t refreshBefore);
  void clear();

 private:
  void load();

  int64_t expiry_ = 0;
  int64_t refreshBefore_ = 0;
  plat::SharedPtr<BootstrapConfig> config_;
  plat::String sourceUrl_;
  os::PersistentStore* store_;
  const VendorConfig* vendorConfig_;
};

}  // namespace hosted

// The stored bootstrap cache entry on any bytes, read against a configuration package that the
// input gives too (its length in the first two bytes): an entry that does not hold is dropped
// from the store, and one that is kept holds a signed configuration.

#include "testing/MemStore.h"

#include <hosted/BootstrapCache.h>
#include <hosted/HostedException.h>
#include <hosted/VendorConfig.h>

#include <os/AppInfo.h>
#include <plat/Exception.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool named = (os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel"), true);
  (void)named;
  if (size < 2 || size > 1 << 18) return 0;
  const size_t split = std::min<size_t>(size - 2, size_t{data[0]} << 8 | data[1]);
  plat::MBuf<unsigned char> package;
  package.assign(static_cast<int>(split), data + 2);
  std::unique_ptr<hosted::VendorConfig> vendor;
  try {
    vendor = std::make_unique<hosted::VendorConfig>(package);
  } catch (const hosted::HostedException&) {
    return 0;
  }
  fuzz::MemStore store;
  store.save(hosted::BootstrapCache::kStoreKey, data + 2 + split,
             static_cast<int>(size - 2 - split));
  hosted::BootstrapCache cache(&store, vendor.get());
  if (cache.config()) {
    if (!cache.config()->isSigned()) abort();
  } else if (!store.blobs.empty()) {
    abort();
  }
  return 0;
}

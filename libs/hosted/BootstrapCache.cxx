/*
 * Keeps the last signed bootstrap config in a persistent store as a package with four sections:
 * the received config bytes, the expiry and refresh times, the vendor config checksum, and the
 * source URL. The constructor loads the cache at once. load discards everything on any read or
 * validation failure, update changes memory first and then persists, and clear wipes both. isValid
 * needs a config and an unexpired time; isFresh only compares against refreshBefore_.
 */
#include <hosted/BootstrapCache.h>
#include <hosted/Package.h>
#include <hosted/VendorConfig.h>

#include <os/PersistentStore.h>
#include <plat/LogSrc.h>
#include <plat/time.h>
#include <rdr/OutStream.h>

#include <cstring>

namespace hosted {

namespace {

plat::LogSrc vlog("BootstrapCache");

const char* const kConfigSection = "BootstrapCache";
const char* const kExpirySection = "ExpiryTime";
const char* const kSourceSection = "SourceUrl";
const char* const kChecksumSection = "VendorConfigChecksum";

}  // namespace

BootstrapCache::BootstrapCache(os::PersistentStore* store, const VendorConfig* vendorConfig)
    : store_(store), vendorConfig_(vendorConfig) {
  load();
}

bool BootstrapCache::isValid() const {
  return config_ && plat::getSystemTime() < expiry_;
}

bool BootstrapCache::isFresh() const {
  return plat::getSystemTime() < refreshBefore_;
}

void BootstrapCache::load() {
  if (!store_) return;
  try {
    plat::SecretBytes stored;
    if (!store_->load(kStoreKey, stored)) return;
    PackageReader package(stored);
    const plat::MBuf<unsigned char>& source = package.section(kSourceSection);
    sourceUrl_ = plat::String(reinterpret_cast<const char*>(source.buf), source.size);
    rdr::MemInStream times(package.section(kExpirySection).buf,
                           package.section(kExpirySection).size);
    // The times section holds expiry and then refreshBefore, as 64-bit values in the order update
    // writes them.
    expiry_ = static_cast<int64_t>(times.readU64());
    refreshBefore_ = static_cast<int64_t>(times.readU64());
    config_ = plat::SharedPtr<BootstrapConfig>(new BootstrapConfig(
        package.section(kConfigSection), vendorConfig_->trustManager(), sourceUrl_.c_str(), true));
    // A cached expiry may not extend past the time the config itself says it may be kept.
    if (expiry_ > config_->keptUntil(plat::getSystemTime()))
      throw plat::Exception("expiryTime in cache exceeds age of the config");
    const plat::MBuf<unsigned char>& checksum = package.section(kChecksumSection);
    const plat::MBuf<unsigned char>& expected = vendorConfig_->checksum();
    // A cache written under a different vendor config is discarded.
    if (checksum.size != expected.size || memcmp(checksum.buf, expected.buf, checksum.size) != 0)
      throw plat::Exception("Checksum of package file does not match that in the cache");
  } catch (const plat::Exception& e) {
    vlog.debug("Unable to read cache: %s", e.str());
    // Removes the stored entry too, so the bad package is not read again at the next start.
    clear();
  }
}

void BootstrapCache::update(const plat::SharedPtr<BootstrapConfig>& config,
                            const plat::MBuf<unsigned char>& received, const char* url,
                            int64_t expiry, int64_t refreshBefore) {
  // An unsigned config changes neither the memory state nor the store.
  if (!config || !config->isSigned()) {
    vlog.info("Unable to update cache: Bootstrap config is not signed");
    return;
  }
  config_ = config;
  sourceUrl_ = url;
  expiry_ = expiry;
  refreshBefore_ = refreshBefore;
  // Without a store, the new config is kept in memory only.
  if (!store_) return;
  try {
    PackageWriter package;
    package.addSection(kConfigSection, received);
    rdr::MemOutStream times;
    times.writeU64(static_cast<uint64_t>(expiry));
    times.writeU64(static_cast<uint64_t>(refreshBefore));
    package.addSection(kExpirySection, times.data(), times.length());
    package.addSection(kChecksumSection, vendorConfig_->checksum());
    package.addSection(kSourceSection, sourceUrl_.c_str(), sourceUrl_.length());
    rdr::MemOutStream out;
    package.write(out);
    store_->save(kStoreKey, out.data(), out.length());
  } catch (const plat::Exception& e) {
    vlog.debug("Unable to write to cache: %s", e.str());
    try {
      // A failed save removes the stored entry, so the next load does not find a stale or partial
      // package; a failure to remove it is ignored.
      store_->remove(kStoreKey);
    } catch (const plat::Exception&) {
    }
  }
}

void BootstrapCache::clear() {
  if (store_) {
    try {
      store_->remove(kStoreKey);
    } catch (const plat::Exception& e) {
      vlog.debug("Unable to erase cache: %s", e.str());
    }
  }
  // With a null config and zero times, isValid and isFresh are false for any positive system time.
  config_ = plat::SharedPtr<BootstrapConfig>();
  sourceUrl_ = plat::String();
  expiry_ = 0;
  refreshBefore_ = 0;
}

}  // namespace hosted

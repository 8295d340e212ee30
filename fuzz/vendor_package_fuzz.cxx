// The cloud configuration package from any bytes, as the program reads it at start-up: its
// trust anchors, its built-in bootstrap configuration and its checksum. Every failure is a
// cloud error; a package that loads has a checksum and a bootstrap configuration.

#include <hosted/HostedException.h>
#include <hosted/VendorConfig.h>

#include <os/AppInfo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool named = (os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel"), true);
  (void)named;
  if (size > 1 << 20) return 0;
  plat::MBuf<unsigned char> bytes;
  bytes.assign(static_cast<int>(size), data);
  try {
    hosted::VendorConfig config(bytes);
    if (!config.trustManager() || config.checksum().size == 0) abort();
    config.bootstrapConfig().isValidNow();
  } catch (const hosted::HostedException&) {
  }
  return 0;
}

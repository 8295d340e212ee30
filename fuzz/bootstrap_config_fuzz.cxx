// Bootstrap configurations from arbitrary bytes, checked against an empty trust store: every
// failure must be a cloud error of the bootstrap stage, and nothing unsigned may pass where a
// signature is required.

#include <hosted/BootstrapConfig.h>
#include <hosted/HostedException.h>

#include <ssl/SslCertLookup.h>
#include <ssl/SslTrustManager.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  static std::unique_ptr<ssl::SslTrustManager> trust =
      ssl::makeTrustManager(std::make_unique<ssl::SslCertLookupCustom>());
  plat::MBuf<unsigned char> bytes;
  bytes.assign(static_cast<int>(size), data);
  for (bool require : {false, true}) {
    try {
      hosted::BootstrapConfig config(bytes, trust.get(), "https://localhost/b", require);
      // No certificate is trusted, so nothing signed can pass.
      if (config.isSigned() || require) abort();
      if (config.configCount() < 1) abort();
      hosted::BootstrapConfig copy(config);
      (void)copy.isValidNow();
    } catch (const hosted::HostedException& e) {
      if (e.stage() != hosted::kStageBootstrap) abort();
    }
  }
  return 0;
}

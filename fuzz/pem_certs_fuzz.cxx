// PEM text from outside: certificate bundles (blocks cut out of the text, each parsed) and
// private keys.

#include <ssl/SslCertificate.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ssl::loadPemCertificates({static_cast<int>(size), data});
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    ssl::loadPrivateKeyPem(text.c_str(), "password");
  } catch (const plat::Exception&) {
  }
  return 0;
}

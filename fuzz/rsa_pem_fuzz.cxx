// RSA public keys from text: one key (PEM or, with its length, DER) and every key among the PEM
// blocks of a text.

#include <crypto/RsaKey.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  crypto::RsaKey key;
  try {
    key.setFromPem(text.c_str());
    key.toDer();
  } catch (plat::Exception&) {
  }
  try {
    key.setFromPem(text.data(), static_cast<int>(text.size()));
    key.toDer();
  } catch (plat::Exception&) {
  }
  for (const crypto::RsaKey& k : crypto::RsaKey::parseAllPem(text.c_str()))
    k.toDer();
  return 0;
}

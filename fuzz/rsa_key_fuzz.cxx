// RSA key forms over arbitrary bytes, delivered in chunks whose sizes come from the input: public
// keys (fixed or variable exponent) and private keys, read one after another as they complete.
// Every key that reads is written back, and small ones are used.

#include <crypto/RsaKey.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void use(crypto::RsaPrivateKey& key, bool isPrivate) {
  rdr::MemOutStream out;
  key.writePublicKey(out, true);
  if (isPrivate) {
    key.writePrivateKey(out);
    try {
      key.check();
    } catch (plat::Exception&) {
    }
  }
  // Operations on odd numbers must fail cleanly; big keys would only make the fuzzer slow.
  if (key.bits() == 0 || key.bits() > 2048) return;
  std::string zeros(key.bytes(), '\0');
  rdr::Span sig{static_cast<int>(zeros.size()), reinterpret_cast<const uint8_t*>(zeros.data())};
  try {
    key.verifyPkcs1v15(sig, sig, 256);
  } catch (plat::Exception&) {
  }
  try {
    key.encryptOaep(out, rdr::Span{4, reinterpret_cast<const uint8_t*>("data")}, 256);
  } catch (plat::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 3;  // public fixed, public variable, private
  const size_t chunk = 1 + data[1] % 97;
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  rdr::testing::FeedInStream src(64 + data[1]);
  crypto::RsaPrivateKey key;
  try {
    for (size_t pos = 0; pos < input.size(); pos += chunk) {
      src.feed(input.substr(pos, chunk));
      for (;;) {
        bool done = mode == 2 ? key.readPrivateKey(src) : key.readPublicKey(src, mode == 1);
        if (!done) break;
        use(key, mode == 2);
      }
    }
  } catch (plat::Exception&) {
  }
  return 0;
}

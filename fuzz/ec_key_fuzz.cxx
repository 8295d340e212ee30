// Elliptic-curve public keys and signatures over arbitrary bytes. The first byte picks the curve
// and what is read: a public key (then used for an agreement or a verification) or a signature
// checked against a fixed key.

#include <crypto/EcKey.h>
#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// A fixed key pair per curve: the private scalar 0x0101...01 (clamped on the Montgomery curves).
crypto::EcKey& fixedKey(int curve) {
  static std::unique_ptr<crypto::EcKey> keys[6];
  if (!keys[curve]) {
    keys[curve] = std::make_unique<crypto::EcKey>(curve);
    std::string scalar(keys[curve]->keyBytes() - (curve == crypto::EcKey::P521 ? 1 : 0), '\1');
    if (curve == crypto::EcKey::Curve25519) {
      scalar.front() = 0x41;
      scalar.back() = 0x08;
    } else if (curve == crypto::EcKey::Curve448) {
      scalar.front() = char(0x81);
      scalar.back() = 0x04;
    }
    std::string wire = std::string{0, char(scalar.size())} + scalar;
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    keys[curve]->readPrivateKey(in);
  }
  return *keys[curve];
}

const std::string kMessage = "fuzz";
const rdr::Span kMessageSpan{4, reinterpret_cast<const uint8_t*>(kMessage.data())};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int curve = (data[0] & 0x3f) % 6;
  const bool signature = data[0] & 0x80;
  const int digestBits = (data[0] & 0x40) ? 512 : 256;
  rdr::MemInStream in(data + 1, static_cast<int>(size - 1));
  try {
    crypto::EcKey& fixed = fixedKey(curve);
    if (signature) {
      fixed.verify(in, kMessageSpan, digestBits);
      return 0;
    }
    crypto::EcKey key(curve);
    plat::MBuf<unsigned char> received;
    key.readPublicKey(in, &received);
    if (curve <= crypto::EcKey::Curve448) {
      plat::SecretBytes secret;
      fixed.computeSharedSecret(secret, key);
    } else {
      key.verify(in, kMessageSpan, digestBits);
    }
  } catch (plat::Exception&) {
  }
  return 0;
}

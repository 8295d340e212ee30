// The one source of cryptographic random bytes: an HMAC-DRBG (SP 800-90A, HMAC-SHA-256) seeded
// once per process from the kernel, read through RandomStream, an input stream that never ends.
//
// A RandomStream holds the generator's lock for its whole life: create it, read, destroy it,
// all within one short scope. The generator is never reseeded; child processes are started with
// exec, so no copy of its state ever runs on in another process.

#pragma once

#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>

namespace crypto {

// HMAC_DRBG over HMAC-SHA-256, without reseeding or additional input.
class HmacDrbg {
 public:
  static constexpr int kSeedLen = 32;
  static constexpr int kBlockLen = 16;

  HmacDrbg() = default;
  ~HmacDrbg();
  HmacDrbg(const HmacDrbg&) = delete;
  HmacDrbg& operator=(const HmacDrbg&) = delete;

  // K = 0x00.., V = 0x01.., then an update with the seed as provided data.
  void instantiate(const uint8_t (&seed)[kSeedLen]);
  // V = HMAC(K, V); out = the first 16 bytes of V; then an update without provided data.
  void generateBlock(uint8_t (&out)[kBlockLen]);

 private:
  void update(const uint8_t* provided, int providedLen);

  uint8_t key[32] = {};
  uint8_t v[32] = {};
};

class RandomStream : public rdr::InStream {
 public:
  // Seeds the process's generator on first use (a failing kernel source throws
  // plat::SystemException), then takes its lock.
  RandomStream();
  ~RandomStream() override;

  int pos() override { return 0; }

 protected:
  // A fresh 16-byte block; larger items throw "item size too large".
  bool overrun(int nBytes) override;

 private:
  uint8_t block[HmacDrbg::kBlockLen];
};

// The random-number function handed to mbed TLS. ctx is null or an rdr::InStream whose bytes
// are used first; the rest comes from a RandomStream. Returns 0, or mbed TLS's entropy-source
// failure code (-0x003C) when a plat::Exception is raised; never throws.
int mbedtlsRandom(void* ctx, unsigned char* out, size_t len);

}  // namespace crypto

/*
 * Provides the process's random bytes: HmacDrbg holds K and V, and implements instantiate, update
 * and a generate step yielding 16 bytes per call. A single never-destroyed Generator pairs one
 * HmacDrbg with a recursive mutex and a seeded flag. RandomStream seeds it from the OS on first
 * use, holds the mutex until destruction, and refills its 16-byte block on each overrun.
 * mbedtlsRandom drains a caller-supplied stream first and tops up from a RandomStream.
 */
#include <crypto/RandomStream.h>

#include <crypto/Hmac.h>

#include <plat/Exception.h>
#include <plat/Process.h>
#include <plat/String.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace crypto {

namespace {

constexpr int kEntropySourceFailed = -0x003C;

// The process's generator. Never destroyed, so that a stream used during exit still finds it.
struct Generator {
  // Recursive, so a thread that already holds a RandomStream can open another without deadlocking.
  std::recursive_mutex lock;
  HmacDrbg drbg;
  bool seeded = false;
};

Generator& generator() {
  static Generator* g = new Generator;
  return *g;
}

}  // namespace

HmacDrbg::~HmacDrbg() {
  plat::secureZero(key, sizeof(key));
  plat::secureZero(v, sizeof(v));
}

void HmacDrbg::instantiate(const uint8_t (&seed)[kSeedLen]) {
  memset(key, 0x00, sizeof(key));
  memset(v, 0x01, sizeof(v));
  update(seed, kSeedLen);
}

void HmacDrbg::update(const uint8_t* provided, int providedLen) {
  // The round number doubles as the separator byte (0x00, then 0x01). Without provided data only
  // the first round runs, matching the break below.
  for (uint8_t round = 0; round < 2; ++round) {
    {
      // A fresh Hmac each time because K changes; the new K is computed under the old one.
      Hmac h(256, key, sizeof(key));
      h.update(v, sizeof(v));
      h.update(&round, 1);
      h.update(provided, providedLen);
      h.finish(key, sizeof(key));
    }
    // V is then recomputed under the new K.
    Hmac h(256, key, sizeof(key));
    h.update(v, sizeof(v));
    h.finish(v, sizeof(v));
    if (providedLen <= 0) break;
  }
}

// Only 16 of V's 32 bytes are handed out. The trailing update changes K and V after every block.
void HmacDrbg::generateBlock(uint8_t (&out)[kBlockLen]) {
  Hmac h(256, key, sizeof(key));
  h.update(v, sizeof(v));
  h.finish(v, sizeof(v));
  memcpy(out, v, kBlockLen);
  update(nullptr, 0);
}

RandomStream::RandomStream() {
  rewindable = false;
  Generator& g = generator();
  // The lock is taken before the seeded check, so only one thread seeds. The catch releases it
  // because a throwing constructor never reaches the destructor.
  g.lock.lock();
  try {
    if (!g.seeded) {
      uint8_t seed[HmacDrbg::kSeedLen];
      plat::osRandomBytes(seed, sizeof(seed));
      g.drbg.instantiate(seed);
      plat::secureZero(seed, sizeof(seed));
      g.seeded = true;
    }
    g.drbg.generateBlock(block);
  } catch (...) {
    g.lock.unlock();
    throw;
  }
  ptr = block;
  end = block + sizeof(block);
}

// Releases the lock taken in the constructor, after the block is wiped.
RandomStream::~RandomStream() {
  plat::secureZero(block, sizeof(block));
  generator().lock.unlock();
}

bool RandomStream::overrun(int nBytes) {
  // Each refill provides exactly 16 bytes, so a larger item can never be satisfied.
  if (nBytes > static_cast<int>(sizeof(block))) throw plat::Exception("item size too large");
  generator().drbg.generateBlock(block);
  ptr = block;
  end = block + sizeof(block);
  return true;
}

int mbedtlsRandom(void* ctx, unsigned char* out, size_t len) {
  try {
    // Non-blocking drain: check(false, 1) returning false or EndOfStream stops it, and whatever is
    // still missing comes from the generator.
    if (auto* in = static_cast<rdr::InStream*>(ctx)) {
      try {
        while (len > 0) {
          if (in->nUnread() == 0 && !in->check(false, 1)) break;
          size_t n = std::min<size_t>(len, in->nUnread());
          in->readBytes(out, static_cast<int>(n));
          out += n;
          len -= n;
        }
      } catch (rdr::EndOfStream&) {
      }
    }
    if (len > 0) {
      RandomStream random;
      while (len > 0) {
        // Chunks of at most 1 MiB keep n within an int for readBytes.
        int n = static_cast<int>(std::min<size_t>(len, 1 << 20));
        random.readBytes(out, n);
        out += n;
        len -= n;
      }
    }
    return 0;
  } catch (plat::Exception&) {
    // Only plat::Exception is mapped to the failure code; other exception types propagate.
    return kEntropySourceFailed;
  }
}

}  // namespace crypto

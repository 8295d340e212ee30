// Reproducible or per-instance pseudo-random bytes for non-cryptographic uses (retry jitter,
// shuffling address lists) through InStream::readUniform. Never use it for secrets.

#pragma once

#include <rdr/InStream.h>

#include <cstdint>

namespace rdr {

// PCG-XSH-RR with 64-bit state and 32-bit output.
class Pcg32 {
 public:
  Pcg32(uint64_t seed = 0, uint64_t increment = 1) { this->seed(seed, increment); }
  void seed(uint64_t seed, uint64_t increment);
  uint32_t next();

  uint64_t state = 0;
  uint64_t inc = 1;
};

class PseudoRandomStream : public InStream {
 public:
  // Repeatable streams with the same seed give the same bytes; the others differ per instance.
  PseudoRandomStream(uint64_t seed, bool repeatable);

  int pos() override { return posAdd(consumed, ptr - block); }
  bool atEnd() override { return false; }

 protected:
  // Items longer than 8 bytes cannot be read in place (readBytes and skip can read any length).
  bool overrun(int nBytes) override;

 private:
  int consumed = 0;
  uint8_t block[8];
  Pcg32 a;
  Pcg32 b;
};

// One bounded draw from a fresh stream.
unsigned randomBelow(unsigned bound, uint64_t seed, bool repeatable);

}  // namespace rdr

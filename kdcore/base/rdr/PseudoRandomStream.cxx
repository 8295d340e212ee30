/*
 * Fills an eight-byte block from two PCG generators each time the reader runs out, so reads draw
 * from an endless byte sequence. consumed keeps the count of bytes from earlier blocks, and pos
 * adds the current block's read bytes to it.
 */
#include <rdr/PseudoRandomStream.h>

namespace rdr {

uint32_t Pcg32::next() {
  uint64_t old = state;
  // Advances the state by a linear congruential step; inc | 1 keeps the increment odd whatever was
  // seeded. The output is computed from the old state.
  state = old * 6364136223846793005ULL + (inc | 1);
  uint32_t x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
  uint32_t r = static_cast<uint32_t>(old >> 59);
  // (32 - r) & 31 keeps the left shift below 32: when r is 0 the shift is 0 and x comes back
  // unrotated.
  return x >> r | x << ((32 - r) & 31);
}

void Pcg32::seed(uint64_t seed, uint64_t increment) {
  state = 0;
  inc = increment;
  next();
  state += seed;
  next();
}

PseudoRandomStream::PseudoRandomStream(uint64_t seed, bool repeatable) {
  // The storage addresses make the increments differ between instances.
  a.seed(seed, repeatable ? 1 : reinterpret_cast<uintptr_t>(&a));
  // Repeatable streams use fixed, different increments, so a and b run separate sequences from one
  // seed.
  b.seed(seed, repeatable ? 3 : reinterpret_cast<uintptr_t>(&b));
  rewindable = false;
  ptr = end = checkpointPtr = block;
}

bool PseudoRandomStream::overrun(int nBytes) {
  // Unread bytes left in the old block are dropped; only the bytes read so far are added to
  // consumed.
  consumed = posAdd(consumed, ptr - block);
  ptr = end = checkpointPtr = block;
  if (nBytes > 8) return true;
  uint32_t va = a.next(), vb = b.next();
  for (int i = 0; i < 4; ++i) {
    // Bytes 0..3 come from a's output and bytes 4..7 from b's, each low byte first.
    block[i] = static_cast<uint8_t>(va >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(vb >> (8 * i));
  }
  end = block + 8;
  return true;
}

unsigned randomBelow(unsigned bound, uint64_t seed, bool repeatable) {
  PseudoRandomStream s(seed, repeatable);
  // Without repeatable, the draw also depends on the address of this short-lived stream.
  return s.readUniform(bound);
}

}  // namespace rdr

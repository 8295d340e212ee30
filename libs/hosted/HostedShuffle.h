// Candidate lists of cloud addresses are shuffled in an order that is stable per client: the
// pseudo-random stream is seeded from a hash of a stable name (the principal, the computer), so
// load spreads over the servers while each client keeps its order from run to run.

#pragma once

#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hosted {

// 64-bit FNV-1a of text, each byte taken as a sign-extended signed 8-bit value (bytes below 0x80
// give the standard hash). A null text hashes as the empty one.
uint64_t fnv1a64(const char* text);

// Shuffles the last n entries of list with draws from random: for i from 1 to n - 1, j uniform
// in 0 .. i, swap entries i and j of that block.
template <class T>
void shuffleTail(std::vector<T>& list, size_t n, rdr::InStream& random) {
  if (n > list.size()) n = list.size();
  T* block = list.data() + (list.size() - n);
  for (size_t i = 1; i < n; ++i) {
    size_t j = random.readUniform(static_cast<unsigned>(i + 1));
    if (j != i) std::swap(block[i], block[j]);
  }
}

}  // namespace hosted

// The stable shuffle of cloud candidate lists written from the published algorithms, apart from
// the library, for checking it: FNV-1a over sign-extended bytes, O'Neill's PCG32
// (pcg32_srandom_r / pcg32_random_r), and the pseudo-random stream's layout of two generators
// (sequences 0 and 1) whose little-endian outputs are read back as big-endian words.

#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hosted::test {

inline uint64_t refFnv(const std::string& text) {
  uint64_t h = 14695981039346656037ULL;
  for (char c : text) {
    int8_t s = static_cast<int8_t>(c);
    h = (h ^ static_cast<uint64_t>(static_cast<int64_t>(s))) * 1099511628211ULL;
  }
  return h;
}

struct RefPcg {
  uint64_t state = 0, inc = 0;
  RefPcg(uint64_t initstate, uint64_t initseq) {
    inc = (initseq << 1u) | 1u;
    step();
    state += initstate;
    step();
  }
  uint32_t step() {
    uint64_t old = state;
    state = old * 6364136223846793005ULL + inc;
    uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((-rot) & 31));
  }
};

struct RefStream {
  RefPcg a, b;
  bool second = false;
  explicit RefStream(uint64_t seed) : a(seed, 0), b(seed, 1) {}
  uint32_t word() {
    uint32_t v = second ? b.step() : a.step();
    second = !second;
    return __builtin_bswap32(v);
  }
  unsigned uniform(unsigned bound) {
    uint32_t threshold = (0u - bound) % bound, v = 0;
    for (int i = 0; i < 9; ++i)
      if ((v = word()) >= threshold) break;
    return v % bound;
  }
  // Shuffles the last n entries of list.
  template <class T>
  void shuffleTail(std::vector<T>& list, size_t n) {
    T* block = list.data() + (list.size() - n);
    for (size_t i = 1; i < n; ++i)
      std::swap(block[i], block[uniform(static_cast<unsigned>(i + 1))]);
  }
};

}  // namespace hosted::test

#include <hosted/HostedShuffle.h>

#include <rdr/PseudoRandomStream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace hosted;

namespace {

// Written from the published algorithms, apart from the library: FNV-1a over sign-extended
// bytes, O'Neill's PCG32 (pcg32_srandom_r / pcg32_random_r), and the stream's layout of two
// generators (sequences 0 and 1) whose little-endian outputs are read back as big-endian words.
uint64_t refFnv(const std::string& text) {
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
};

}  // namespace

TEST(HostedShuffle, HashSignExtendsBytes) {
  // Standard FNV-1a values for ASCII.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64(nullptr), fnv1a64(""));
  for (std::string name : {"host7", "Jürgen's PC", "\xff\x80\x7f", "principal@example.com"})
    EXPECT_EQ(fnv1a64(name.c_str()), refFnv(name)) << name;
  // A byte of 0x80 or more differs from the unsigned form.
  uint64_t unsignedHash = (0xcbf29ce484222325ULL ^ 0xffULL) * 0x100000001b3ULL;
  EXPECT_NE(fnv1a64("\xff"), unsignedHash);
}

TEST(HostedShuffle, OrderMatchesReferenceAndIsStable) {
  for (std::string name : {"hostA", "Müller-Laptop", ""}) {
    std::vector<int> list, expected;
    for (int i = 0; i < 54; ++i)
      list.push_back(i);
    list.insert(list.begin(), {100, 101});  // entries before the block stay
    expected = list;

    rdr::PseudoRandomStream random(fnv1a64(name.c_str()), true);
    shuffleTail(list, 54, random);

    RefStream ref(refFnv(name));
    for (size_t i = 1; i < 54; ++i)
      std::swap(expected[2 + i], expected[2 + ref.uniform(static_cast<unsigned>(i + 1))]);
    EXPECT_EQ(list, expected) << name;
    EXPECT_EQ(list[0], 100);

    std::vector<int> again(expected.size());
    for (size_t i = 0; i < again.size(); ++i)
      again[i] = i < 2 ? 100 + static_cast<int>(i) : static_cast<int>(i) - 2;
    rdr::PseudoRandomStream random2(fnv1a64(name.c_str()), true);
    shuffleTail(again, 54, random2);
    EXPECT_EQ(again, list);
  }
}

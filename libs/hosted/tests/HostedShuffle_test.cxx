/*
 * Checks that the library's FNV-1a hash and its seeded tail shuffle match a reference written
 * apart from the library in ShuffleReference.h. The hash seeds a PseudoRandomStream, which
 * shuffleTail then uses to reorder the last n entries of a list. A given name must always give the
 * same order.
 */
#include <hosted/HostedShuffle.h>

#include <hosted/tests/ShuffleReference.h>

#include <rdr/PseudoRandomStream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace hosted;

using test::refFnv;
using test::RefStream;

TEST(HostedShuffle, HashSignExtendsBytes) {
  // Standard FNV-1a values for ASCII.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  // A null name hashes like the empty string.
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
    // Two entries placed before the last 54 must stay in place, since only the tail is shuffled.
    list.insert(list.begin(), {100, 101});  // entries before the block stay
    expected = list;

    rdr::PseudoRandomStream random(fnv1a64(name.c_str()), true);
    shuffleTail(list, 54, random);

    RefStream(refFnv(name)).shuffleTail(expected, 54);
    EXPECT_EQ(list, expected) << name;
    EXPECT_EQ(list[0], 100);

    // Rebuilds the same starting list by hand, and a new stream with the same seed must give the
    // same order.
    std::vector<int> again(expected.size());
    for (size_t i = 0; i < again.size(); ++i)
      again[i] = i < 2 ? 100 + static_cast<int>(i) : static_cast<int>(i) - 2;
    rdr::PseudoRandomStream random2(fnv1a64(name.c_str()), true);
    shuffleTail(again, 54, random2);
    EXPECT_EQ(again, list);
  }
}

/*
 * Tests RangeSet, a sorted list of half-open ranges of 32-bit serial numbers ordered by
 * serialLess, which wraps past zero. The show helper renders the ranges so merges are checked as
 * text. The tests check merging and counting, what insert reports, how remove splits or shrinks
 * ranges, and a long random run near the wrap compared with std::set.
 */
#include <plat/RangeSet.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace plat {
namespace {

// Renders ranges in index order as "[start,end)"; an empty set gives "".
std::string show(const RangeSet& set) {
  std::string s;
  for (size_t i = 0; i < set.size(); ++i)
    s += "[" + std::to_string(set[i].start) + "," + std::to_string(set[i].end) + ")";
  return s;
}

TEST(RangeSet, SerialOrderWraps) {
  // Counting forward from 0xfffffff0 reaches 5 after wrapping, so it is earlier; a value is never
  // less than itself.
  EXPECT_TRUE(serialLess(0xfffffff0u, 5));
  EXPECT_FALSE(serialLess(5, 0xfffffff0u));
  EXPECT_FALSE(serialLess(7, 7));
}

TEST(RangeSet, InsertMergesAndCounts) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> inserts;
    std::string ranges;
    uint64_t count;
  };
  // Touching or overlapping inserts merge, as in [5,6)+[6,7) giving [5,7). A range may wrap:
  // [0xfffffffe,2) counts 0xfffffffe, 0xffffffff, 0 and 1, which is 4. The wrapping [0xfffffffe,0)
  // sorts before [1,2), for 2+1=3. The empty [4,4) adds nothing.
  const Case cases[] = {
      {{{5, 6}, {6, 7}}, "[5,7)", 2},
      {{{10, 12}, {1, 3}, {5, 6}}, "[1,3)[5,6)[10,12)", 5},
      {{{1, 3}, {10, 12}, {2, 11}}, "[1,12)", 11},
      {{{1, 3}, {5, 7}, {9, 11}, {0, 20}}, "[0,20)", 20},
      {{{5, 7}, {3, 5}}, "[3,7)", 4},
      {{{5, 7}, {9, 10}, {3, 9}}, "[3,10)", 7},
      {{{5, 7}, {4, 8}}, "[4,8)", 4},
      {{{0xfffffffeu, 2}}, "[4294967294,2)", 4},
      {{{1, 2}, {0xfffffffeu, 0}}, "[4294967294,0)[1,2)", 3},
      {{{4, 4}}, "", 0},
  };
  for (const Case& c : cases) {
    RangeSet set;
    for (auto [s, e] : c.inserts)
      set.insert(s, e);
    EXPECT_EQ(show(set), c.ranges);
    EXPECT_EQ(set.count(), c.count) << c.ranges;
  }
}

// added is false when every number was already present; index is the position of the range that
// holds the insert. [10,12) lands between the two ranges at index 1, and the count is 2+10+2=14.
TEST(RangeSet, InsertReportsWhatIsNewAndWhere) {
  RangeSet set;
  set.insert(5, 7);
  set.insert(20, 30);
  auto again = set.insert(5, 7);
  EXPECT_FALSE(again.added);
  EXPECT_EQ(again.index, 0u);
  auto inside = set.insert(22, 25);
  EXPECT_FALSE(inside.added);
  EXPECT_EQ(inside.index, 1u);
  auto between = set.insert(10, 12);
  EXPECT_TRUE(between.added);
  EXPECT_EQ(between.index, 1u);
  EXPECT_EQ(set.count(), 14u);
}

// Removing an inner number splits its range, removing an end number shrinks it, and an absent
// number returns false.
TEST(RangeSet, Remove) {
  RangeSet set;
  set.insert(5, 8);
  EXPECT_TRUE(set.remove(6));
  EXPECT_EQ(show(set), "[5,6)[7,8)");
  EXPECT_EQ(set.count(), 2u);
  EXPECT_FALSE(set.remove(9));
  EXPECT_FALSE(set.remove(6));
  EXPECT_FALSE(set.remove(4));
  EXPECT_TRUE(set.remove(5));
  EXPECT_TRUE(set.remove(7));
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.count(), 0u);

  set.insert(1, 5);
  EXPECT_TRUE(set.remove(1));
  EXPECT_TRUE(set.remove(4));
  EXPECT_EQ(show(set), "[2,4)");
}

// Random inserts and removals near the wrap point agree with a plain set of numbers.
TEST(RangeSet, AgreesWithReferenceAcrossTheWrap) {
  RangeSet set;
  std::set<uint32_t> ref;
  uint32_t base = 0xffffff00u;
  uint64_t x = 12345;
  // A fixed recurrence makes the run repeat exactly. Values span base..base+511 and wrap to 0 at
  // base+256; about a third are removals, the rest inserts of 0 to 5 numbers, where length 0 must
  // report added as false.
  for (int i = 0; i < 20000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    uint32_t a = base + static_cast<uint32_t>((x >> 33) % 512);
    if ((x >> 20) % 3 == 0) {
      EXPECT_EQ(set.remove(a), ref.erase(a) == 1);
    } else {
      uint32_t len = static_cast<uint32_t>((x >> 40) % 6);
      bool fresh = false;
      for (uint32_t k = 0; k < len; ++k)
        fresh |= ref.insert(a + k).second;
      EXPECT_EQ(set.insert(a, a + len).added, fresh);
    }
    ASSERT_EQ(set.count(), ref.size());
  }
  // The final layout must keep ranges ordered with a gap between them (touching ones merged) and
  // none empty; the 600-number scan covers every value used.
  for (size_t i = 0; i < set.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(serialLess(set[i - 1].end, set[i].start));
    }
    EXPECT_TRUE(serialLess(set[i].start, set[i].end));
  }
  for (uint32_t k = 0; k < 600; ++k)
    EXPECT_EQ(set.contains(base + k), ref.count(base + k) == 1);
}

}  // namespace
}  // namespace plat

#include <plat/SmallVector.h>

#include <gtest/gtest.h>

#include <vector>

namespace plat {
namespace {

template <unsigned N>
std::vector<int> contents(const SmallVector<int, N>& v) {
  return std::vector<int>(v.begin(), v.end());
}

TEST(SmallVector, GrowsFromInlineToHeap) {
  SmallVector<int, 4> v;
  EXPECT_TRUE(v.isSmall());
  EXPECT_EQ(v.capacity(), 4u);
  for (int i = 0; i < 4; ++i)
    v.push_back(i);
  EXPECT_TRUE(v.isSmall());
  v.push_back(4);
  EXPECT_FALSE(v.isSmall());
  EXPECT_EQ(v.capacity(), 16u);  // at least 16
  EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 4}));
  v.resize(40);  // the size needed wins over twice the capacity
  EXPECT_EQ(v.capacity(), 40u);
  EXPECT_EQ(v[39], 0);
  v.resize(100);
  EXPECT_EQ(v.capacity(), 100u);
  v.push_back(7);  // twice the old capacity
  EXPECT_EQ(v.capacity(), 200u);
  v.resize(2);
  EXPECT_EQ(contents(v), (std::vector<int>{0, 1}));
  v.clear();
  EXPECT_TRUE(v.empty());
}

TEST(SmallVector, SwapKeepsBothSidesWhole) {
  // Both inline, different sizes: elements are exchanged in place.
  SmallVector<int, 4> a, b;
  a.push_back(1);
  a.push_back(2);
  a.push_back(3);
  b.push_back(9);
  a.swap(b);
  EXPECT_TRUE(a.isSmall() && b.isSmall());
  EXPECT_EQ(contents(a), (std::vector<int>{9}));
  EXPECT_EQ(contents(b), (std::vector<int>{1, 2, 3}));

  // One on the heap: both end on the heap and exchange their blocks.
  SmallVector<int, 4> big, small, empty;
  for (int i = 0; i < 10; ++i)
    big.push_back(i);
  small.push_back(42);
  big.swap(small);
  EXPECT_FALSE(big.isSmall());
  EXPECT_FALSE(small.isSmall());
  EXPECT_EQ(contents(big), (std::vector<int>{42}));
  EXPECT_EQ(small.size(), 10u);
  EXPECT_EQ(small[9], 9);

  // An empty inline vector gives up its inline buffer without allocating.
  empty.swap(small);
  EXPECT_EQ(empty.size(), 10u);
  EXPECT_EQ(small.size(), 0u);
  EXPECT_EQ(small.capacity(), 0u);
  small.push_back(5);
  EXPECT_EQ(contents(small), (std::vector<int>{5}));
}

}  // namespace
}  // namespace plat

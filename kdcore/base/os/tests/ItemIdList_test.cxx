#include <os/ItemIdList.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Records "abcd" and "xyz", then the terminator.
const Bytes kTwo = {6, 0, 'a', 'b', 'c', 'd', 5, 0, 'x', 'y', 'z', 0, 0};

Bytes held(const os::ItemIdList& l) {
  return Bytes(l.data(), l.data() + l.byteSize());
}

TEST(ItemIdList, MeasuringStaysWithinTheBytesGiven) {
  const uint8_t* last = nullptr;
  EXPECT_EQ(os::ItemIdList::size(kTwo.data(), static_cast<int>(kTwo.size()), &last), 13);
  EXPECT_EQ(last, kTwo.data() + 6);
  EXPECT_EQ(os::ItemIdList::size(kTwo.data()), 13);  // unbounded: to the terminator

  Bytes empty = {0, 0};
  EXPECT_EQ(os::ItemIdList::size(empty.data(), 2, &last), 2);
  EXPECT_EQ(last, nullptr);

  // The next count would lie beyond the bound.
  for (int bound : {0, 1, 5, 6, 7, 11, 12})
    EXPECT_THROW(os::ItemIdList::size(kTwo.data(), bound), plat::Exception) << bound;
}

TEST(ItemIdList, SplittingAndAppendingGiveTheListBack) {
  os::ItemIdList list(kTwo.data(), static_cast<int>(kTwo.size()));
  EXPECT_FALSE(list.isEmpty());
  os::ItemIdList tail;
  list.splitLast(tail);
  EXPECT_EQ(held(list), (Bytes{6, 0, 'a', 'b', 'c', 'd', 0, 0}));
  EXPECT_EQ(held(tail), (Bytes{5, 0, 'x', 'y', 'z', 0, 0}));
  list.append(tail.data());
  EXPECT_EQ(held(list), kTwo);

  // A one-record list leaves only the terminator, and the tail is the whole list.
  os::ItemIdList one(tail.data());
  os::ItemIdList rest;
  one.splitLast(rest);
  EXPECT_TRUE(one.isEmpty());
  EXPECT_EQ(one.byteSize(), 2);
  EXPECT_EQ(held(rest), held(tail));
  // Nothing left to split: the tail becomes empty.
  one.splitLast(rest);
  EXPECT_EQ(rest.byteSize(), 0);

  // Appending to an empty buffer copies; null leaves it empty.
  os::ItemIdList fresh;
  fresh.append(nullptr);
  EXPECT_EQ(fresh.byteSize(), 0);
  fresh.append(kTwo.data(), static_cast<int>(kTwo.size()));
  EXPECT_EQ(held(fresh), kTwo);
  EXPECT_DEATH(fresh.splitLast(fresh), "tail != this");
}

}  // namespace

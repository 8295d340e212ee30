/*
 * Tests CircularVector, a ring that can grow at both ends, against a std::deque model. It also
 * checks the capacity rule, erase keeping order, the prompt release of removed elements and the
 * fatal capacity limit. The wrap-around cases first push and pop so that the live elements
 * straddle the end of the array.
 */
#include <plat/CircularVector.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

using plat::CircularVector;

// Mirrors every operation on a std::deque and compares after each step, across growth and
// wrap-around of the running indexes.
TEST(CircularVector, MatchesDequeAcrossGrowthAndWrap) {
  CircularVector<int> ring;
  std::deque<int> model;
  // A failing ASSERT leaves only the lambda, not the test, but the failure is still recorded.
  auto same = [&] {
    ASSERT_EQ(ring.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(ring[i], model[i]) << i;
  };
  int next = 0;
  for (int round = 0; round < 50; ++round) {
    // Each round pushes 1 to 7 elements at the back, pushes one at the front every third round and
    // pops 0 to 3. The size therefore grows overall while the indexes wrap.
    for (int i = 0; i < round % 7 + 1; ++i) {
      ring.pushBack(next);
      model.push_back(next++);
    }
    if (round % 3 == 0) {
      ring.pushFront(next);
      model.push_front(next++);
    }
    for (int i = 0; i < round % 4 && !model.empty(); ++i) {
      ASSERT_EQ(ring.popFront(), model.front());
      model.pop_front();
    }
    same();
  }
  while (model.size() > 3) {
    ASSERT_EQ(ring.popBack(), model.back());
    model.pop_back();
  }
  same();
}

TEST(CircularVector, CapacityIsAPowerOfTwoOfAtLeastFour) {
  CircularVector<int> ring;
  EXPECT_EQ(ring.capacity(), 0u);
  ring.pushBack(1);
  // The first push allocates four slots, and the fifth element doubles that to 8. A reservation of
  // 9 rounds up to 16.
  EXPECT_EQ(ring.capacity(), 4u);
  for (int i = 0; i < 4; ++i)
    ring.pushBack(i);
  EXPECT_EQ(ring.capacity(), 8u);
  CircularVector<int> reserved(9);
  EXPECT_EQ(reserved.capacity(), 16u);
}

TEST(CircularVector, EraseKeepsTheOrderOfTheRest) {
  for (size_t victim = 0; victim < 9; ++victim) {
    CircularVector<int> ring;
    for (int i = 0; i < 3; ++i)
      ring.pushBack(-1);
    for (int i = 0; i < 3; ++i)
      ring.popFront();  // the elements now wrap around the array
    for (int i = 0; i < 9; ++i)
      ring.pushBack(i);
    // victim runs over every index from 0 to 8, covering erases on both sides of the wrap point.
    ring.erase(victim);
    ASSERT_EQ(ring.size(), 8u);
    int expect = 0;
    for (size_t i = 0; i < ring.size(); ++i, ++expect) {
      // The erased value is skipped, so expect follows the survivors in order.
      if (expect == static_cast<int>(victim)) ++expect;
      EXPECT_EQ(ring[i], expect) << "victim " << victim << " index " << i;
    }
  }
}

TEST(CircularVector, RemovedElementsAreReleasedAtOnce) {
  auto held = std::make_shared<int>(7);
  CircularVector<std::shared_ptr<int>> ring;
  for (int i = 0; i < 5; ++i)
    ring.pushBack(held);
  // Five copies are in the ring, plus held itself.
  EXPECT_EQ(held.use_count(), 6);
  ring.popFront();
  ring.popBack();
  ring.erase(1);
  // Popping at each end and erasing one entry drop three references right away, not when the ring
  // is destroyed.
  EXPECT_EQ(held.use_count(), 3);
  ring.removeFront(1);
  EXPECT_EQ(held.use_count(), 2);
  ring.clear();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(ring.empty());
}

TEST(CircularVectorDeathTest, CapacityBeyondTheLimitIsFatal) {
  CircularVector<char> ring;
  // 0x40000000 is one past the limit 0x3fffffff named in the assertion text.
  EXPECT_DEATH(ring.reserve(0x40000000u), "0 < newCapacity && newCapacity <= 0x3fffffffu");
}

}  // namespace

#include <io/SctpIo.h>

#include <io/testing/SctpPair.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace io {
namespace {

using testing::LinkConfig;
using testing::SctpPair;
using testing::SimClock;

constexpr int64_t kMs = 10'000;
constexpr int64_t kSecond = 10'000'000;

LinkConfig delayed(int64_t ms) {
  LinkConfig c;
  c.delay = ms * kMs;
  return c;
}

TEST(SctpIo, SimultaneousOpenThenDataBothWays) {
  SimClock sim;
  SctpPair pair(delayed(20), delayed(20));
  pair.open();
  ASSERT_TRUE(sim.runUntil([&] { return pair.established(); }, 5 * kSecond));
  SctpIo* a = pair.a.io;
  SctpIo* b = pair.b.io;
  EXPECT_EQ(a->getState(), SctpIo::kEstablished);
  EXPECT_EQ(b->getState(), SctpIo::kEstablished);
  EXPECT_EQ(a->getPeerTag(), b->getMyTag());
  EXPECT_EQ(b->getPeerTag(), a->getMyTag());

  pair.a.send(3'000'000);
  pair.b.send(1'000'000);
  ASSERT_TRUE(sim.runUntil(
      [&] { return pair.b.received == 3'000'000 && pair.a.received == 1'000'000; }, 60 * kSecond));
  EXPECT_FALSE(pair.a.corrupt);
  EXPECT_FALSE(pair.b.corrupt);
}

// 100 MB each way, intact and in order, whatever the link loses, reorders or duplicates.
TEST(SctpIo, BulkTransferSurvivesLossAndReordering) {
  for (double loss : {0.0, 0.01, 0.05}) {
    SCOPED_TRACE(loss);
    SimClock sim;
    LinkConfig link = delayed(25);
    link.rate = 20'000'000;
    link.queueBytes = 1'000'000;
    link.loss = loss;
    link.reorder = loss;
    link.reorderDelay = 5 * kMs;
    link.duplicate = loss / 5;
    SctpPair pair(link, link, 7);
    pair.open();
    ASSERT_TRUE(sim.runUntil([&] { return pair.established(); }, 10 * kSecond));
    constexpr int64_t kBytes = 100'000'000;
    pair.a.send(kBytes);
    pair.b.send(kBytes);
    ASSERT_TRUE(sim.runUntil([&] { return pair.b.received == kBytes && pair.a.received == kBytes; },
                             600 * kSecond))
        << pair.b.received << " " << pair.a.received;
    EXPECT_FALSE(pair.a.corrupt);
    EXPECT_FALSE(pair.b.corrupt);
    EXPECT_FALSE(pair.a.readError || pair.b.readError);
  }
}

// Nothing answers: INIT goes out at 0, 0.5, 1.5, 3.5, 7.5 and 15.5 s, and at 31.5 s the
// association gives up with a time-out and sends nothing more.
TEST(SctpIo, InitScheduleAndHandshakeTimeOut) {
  SimClock sim;
  SctpPair pair(delayed(10), delayed(10));
  std::vector<int64_t> sent;
  struct Recorder : DgramHandler {
    void dgramReadable(Dgram* from) override {
      while (from->receive().data)
        times->push_back(sim->now());
    }
    std::vector<int64_t>* times;
    SimClock* sim;
  } recorder;
  recorder.times = &sent;
  recorder.sim = &sim;
  pair.switchB.reset();
  pair.link.b()->setHandler(&recorder);
  int64_t start = sim.now();
  pair.open(true, false);
  ASSERT_TRUE(sim.runUntil([&] { return pair.a.shutDown; }, 60 * kSecond));
  EXPECT_EQ(sim.now() - start, 31'500 * kMs);
  EXPECT_EQ(pair.a.errorCode, ETIMEDOUT);
  std::vector<int64_t> expected;
  for (int64_t ms : {0, 500, 1500, 3500, 7500, 15500})
    expected.push_back(start + ms * kMs + 10 * kMs);
  EXPECT_EQ(sent, expected);
  sim.runFor(60 * kSecond);
  EXPECT_EQ(sent.size(), expected.size());
  pair.link.b()->setHandler(nullptr);
}

}  // namespace
}  // namespace io

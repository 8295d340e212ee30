#include <svr/agent/UpdateScheduler.h>

#include <svr/agent/tests/RecordingServer.h>

#include <plat/ManualClock.h>
#include <plat/TimerManager.h>
#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

namespace svr {
namespace {

using plat::test::ParamSetting;

class SchedulerTest : public ::testing::Test, public UpdateScheduler::Callback {
 protected:
  void SetUp() override { scheduler.setConsumer(&server); }
  void collectChanges() override {
    collected++;
    scheduler.addChanged(rfb::Region(rfb::Rect(0, 0, 10, 10)));
  }
  // Advances the clock and runs the timers that are due.
  void advance(int ms) {
    clock.advanceMs(ms);
    timers.processTimers();
  }

  plat::ManualClock clock;
  plat::TimerManager timers;
  testing::RecordingServer server;
  UpdateScheduler scheduler{this};
  int collected = 0;
};

TEST_F(SchedulerTest, BatchesThenKeepsThePeriod) {
  scheduler.addChanged(rfb::Region(rfb::Rect(20, 20, 30, 30)));
  scheduler.changed();
  scheduler.addCopied(rfb::Region(rfb::Rect(50, 50, 60, 60)), rfb::Point(5, 0));
  scheduler.changed();
  advance(0);
  EXPECT_TRUE(server.updates.empty());
  advance(1);
  ASSERT_EQ(server.updates.size(), 1u);
  // Both changes and the owner's travel together; the tracker is left empty.
  EXPECT_EQ(server.updates[0].changed.extents(), rfb::Rect(0, 0, 30, 30));
  EXPECT_EQ(server.updates[0].copied.extents(), rfb::Rect(50, 50, 60, 60));
  EXPECT_EQ(server.updates[0].copyDelta, rfb::Point(5, 0));
  EXPECT_TRUE(scheduler.isEmpty());

  // A change during the period goes out when it ends; a flush meanwhile collects nothing.
  scheduler.changed();
  advance(1);
  scheduler.flush();
  EXPECT_EQ(collected, 1);
  advance(23);  // 25 ms after the first update
  EXPECT_EQ(server.updates.size(), 1u);
  advance(1);
  EXPECT_EQ(server.updates.size(), 2u);
}

TEST_F(SchedulerTest, WaitsForTheServerAndTheConsumer) {
  server.wants = false;
  scheduler.changed();
  advance(1);
  EXPECT_TRUE(scheduler.pending());
  advance(100);
  EXPECT_TRUE(server.updates.empty());
  // The server's next request delivers it.
  server.wants = true;
  scheduler.flush();
  EXPECT_EQ(server.updates.size(), 1u);

  // Without a consumer changes accumulate until one is set and a flush comes.
  scheduler.setConsumer(nullptr);
  advance(100);
  scheduler.addChanged(rfb::Region(rfb::Rect(1, 1, 2, 2)));
  scheduler.changed();
  advance(1);
  EXPECT_EQ(server.updates.size(), 1u);
  scheduler.setConsumer(&server);
  scheduler.flush();
  ASSERT_EQ(server.updates.size(), 2u);
  EXPECT_EQ(server.updates[1].changed.extents(), rfb::Rect(0, 0, 10, 10));
}

TEST_F(SchedulerTest, ZeroDelayAndPeriod) {
  ParamSetting delay("UpdateBatchDelay", "0");
  ParamSetting period("UpdatePeriod", "0");
  scheduler.changed();
  // Not inside changed: at the next turn of the loop.
  EXPECT_TRUE(server.updates.empty());
  advance(0);
  EXPECT_EQ(server.updates.size(), 1u);
  scheduler.changed();
  advance(0);
  EXPECT_EQ(server.updates.size(), 2u);
}

}  // namespace
}  // namespace svr

/*
 * Tests MonitorBlanker against a fake Panel whose monitor modes the tests read and change under
 * its lock, and DisplayChange against an Xvfb server. The blanker makes its PanelSource through
 * the given factory and writes modes from its own thread, so every check waits with eventually or
 * a sleep instead of reading at once. In these tests a blanked monitor reads mode 4 and an
 * unblanked one mode 1.
 */
#include <os/DisplayChange.h>
#include <os/MonitorBlanker.h>
#include <os/tests/FakeMonitors.h>
#include <os/tests/Xvfb.h>

#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/TimerManager.h>
#include <plat/tests/Skip.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace os {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Panel;
using testing::PanelSource;

TEST(MonitorBlanker, BlankRepeatCancelUnblank) {
  Panel panel;
  panel.modes = {1, 1};
  MonitorBlanker blanker([&] { return std::make_unique<PanelSource>(panel); }, ":none");
  blanker.blank(true, 0);
  ASSERT_TRUE(eventually([&] { return panel.mode(0) == 4 && panel.mode(1) == 4; }));

  // Woken locally: blanked once, it stays on; with an interval, it goes dark again.
  {
    std::lock_guard<std::mutex> g(panel.lock);
    panel.modes[0] = 1;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(panel.mode(0), 1u);
  // With a nonzero interval, a monitor woken locally is blanked again.
  blanker.blank(true, 30);
  {
    std::lock_guard<std::mutex> g(panel.lock);
    panel.modes[0] = 1;
  }
  EXPECT_TRUE(eventually([&] { return panel.mode(0) == 4; }));

  // Cancelling the interval writes nothing: once the blanker's thread has taken the cancel (a
  // loaded machine may take a while), a woken monitor stays woken through several intervals.
  blanker.blank(false, 0);
  bool quiet = false;
  // Up to 20 rounds of 100 ms: each wakes monitor 0 and clears the writes, and the loop ends on
  // the first round with no write.
  for (int i = 0; i < 20 && !quiet; i++) {
    {
      std::lock_guard<std::mutex> g(panel.lock);
      panel.modes[0] = 1;
      panel.writes.clear();
    }
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> g(panel.lock);
    quiet = panel.writes.empty();
  }
  EXPECT_TRUE(quiet);

  blanker.unblank();
  EXPECT_TRUE(eventually([&] { return panel.mode(1) == 1; }));
}

TEST(MonitorBlanker, DestructionEndsALongRunEarly) {
  Panel panel;
  panel.modes.assign(100, 1);
  panel.delay = 20ms;
  {
    MonitorBlanker blanker([&] { return std::make_unique<PanelSource>(panel); }, ":none");
    // Waits until the blanker is running before asking it to blank.
    ASSERT_TRUE(eventually([&] { return blanker.started(); }));
    blanker.blank(true, 0);
    ASSERT_TRUE(eventually([&] { return panel.mode(0) == 4; }));
  }
  // The run of 100 x 20 ms ended with the blanker, before it reached the last monitor.
  EXPECT_EQ(panel.mode(99), 1u);
}

TEST(MonitorBlanker, PowerOnAskedBeforeDestructionCompletes) {
  Panel panel;
  panel.modes.assign(5, 1);
  panel.delay = 20ms;
  {
    MonitorBlanker blanker([&] { return std::make_unique<PanelSource>(panel); }, ":none");
    blanker.blank(true, 0);
    ASSERT_TRUE(eventually([&] { return panel.mode(4) == 4; }));
    // The unblank is asked just before destruction, yet all five monitors must be back at mode 1
    // once the blanker is gone.
    blanker.unblank();
  }
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(panel.mode(i), 1u) << i;
}

TEST(DisplayChange, RandrChangesAreReported) {
  testing::Xvfb x({"-screen", "0", "320x200x24"});
  if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
  plat::EventManager events;
  struct Count : DisplayChange::Callback {
    int changes = 0;
    void displayChanged() override { changes++; }
  } count;
  DisplayChange watch(&count, x.display());
  // xrandr adds a new mode and switches the output to it, which changes the screen.
  ASSERT_EQ(x.run("xrandr --newmode small 1 200 201 202 203 100 101 102 103 && "
                  "xrandr --addmode screen small && xrandr --output screen --mode small"),
            0);
  // Up to 50 waits of 100 ms each, about five seconds, for the first change to arrive.
  for (int i = 0; i < 50 && !count.changes; i++)
    events.getMessage(nullptr, 100);
  EXPECT_GE(count.changes, 1);
}

}  // namespace
}  // namespace os

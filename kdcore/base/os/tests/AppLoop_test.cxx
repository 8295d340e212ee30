#include <os/AppLoop.h>
#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/ManualClock.h>
#include <plat/Threading.h>
#include <plat/TimerManager.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using os::AppLoop;
using plat::Timer;

constexpr int64_t kMs = plat::TimerManager::kTicksPerMs;

struct FnTimer : Timer::Callback {
  std::function<bool()> fn;
  Timer timer{this};
  int fired = 0;
  bool timerFired(Timer*) override {
    ++fired;
    return fn();
  }
};

TEST(AppLoop, KickTimersClockJumpAndQuit) {
  // The loop never waits for real time: every callback moves the clock on to the next event.
  plat::ManualClock clock(0);
  auto* collect = new plat::test::CollectDest("collect");  // destinations live for good
  plat::applyLogParameter("TimerManager:collect:100");
  AppLoop loop;

  std::vector<std::string> events;
  FnTimer repeating, first, second, killer, victim, probe;

  first.fn = [&] {
    events.push_back("first");
    return false;
  };
  second.fn = [&] {
    events.push_back("second");
    return false;
  };
  killer.fn = [&] {
    events.push_back("killer");
    victim.timer.stop();    // queued to fire in this same pass
    clock.set(1300 * kMs);  // the repeating timer is now 300 ms late
    return false;
  };
  victim.fn = [&] {
    events.push_back("victim");
    return false;
  };
  repeating.fn = [&] {
    events.push_back("repeating");
    probe.timer.start(0);
    return true;
  };
  probe.fn = [&] {
    switch (probe.fired) {
      case 1:
        EXPECT_EQ(repeating.timer.timeLeft(), 700 * kMs);  // kept its phase
        clock.set(3500 * kMs);                             // 1500 ms late
        break;
      case 2:
        EXPECT_EQ(repeating.timer.timeLeft(), 1000 * kMs);  // rescheduled from now
        clock.advance(plat::TimerManager::kClockJumpLimit + 1001 * kMs);
        probe.timer.start(0);  // notices the jump
        EXPECT_EQ(collect->takeTexts(),
                  std::vector<std::string>{"Time has jumped forwards - restarting timers"});
        EXPECT_EQ(repeating.timer.timeLeft(), 1000 * kMs);
        break;
      default:
        AppLoop::quit(3);
        events.push_back("quit");
    }
    return false;
  };

  // Everything starts when a worker thread kicks the loop.
  struct Starter : plat::Kickee {
    std::function<void()> fn;
    void kicked(plat::Kicker*) override { fn(); }
  } starter;
  starter.fn = [&] {
    events.push_back("kicked");
    repeating.timer.start(1000);
    first.timer.start(500);
    second.timer.start(500);
    killer.timer.start(550);
    victim.timer.start(550);
    clock.set(550 * kMs);
  };
  plat::Kicker kicker(&starter);
  struct KickOnce : plat::ThreadRunner {
    plat::Kicker* kicker;
    void run(plat::Thread*) override { kicker->kick(); }
  } worker;
  worker.kicker = &kicker;
  plat::Thread thread("Kick", &worker);
  thread.start();

  EXPECT_EQ(loop.run(), 3);
  EXPECT_FALSE(loop.isRunning());
  EXPECT_EQ(events, (std::vector<std::string>{"kicked", "first", "second", "killer", "repeating",
                                              "repeating", "quit"}));
  EXPECT_EQ(victim.fired, 0);
  EXPECT_EQ(probe.fired, 3);

  plat::applyLogParameter("");
}

struct Target : plat::MsgTarget {
  std::vector<intptr_t> got;
  void handleMsg(const plat::Msg& msg) override { got.push_back(msg.wParam); }
};

TEST(AppLoop, QuitMessageEndsTheLoopWithItsCode) {
  AppLoop loop;
  Target target;
  plat::Msg msg;
  msg.message = plat::Msg::kUser;
  msg.target = &target;
  msg.wParam = 11;
  auto queue = plat::MsgQueue::forThread();
  queue->post(msg);
  queue->postQuit(7);
  msg.wParam = 12;
  queue->post(msg);  // after the quit: left in the queue
  EXPECT_EQ(loop.run(), 7);
  EXPECT_EQ(target.got, std::vector<intptr_t>{11});
  plat::Msg left;
  EXPECT_TRUE(queue->takeMessage(&left));
  EXPECT_EQ(left.wParam, 12);
}

TEST(AppLoop, PreTranslatedMessagesAreNotDispatched) {
  struct Filtering : os::AppLoopImpl {
    bool preTranslate(plat::Msg* msg) override { return msg->wParam % 2 == 0; }
  };
  AppLoop loop(new Filtering);
  Target target;
  auto queue = plat::MsgQueue::forThread();
  for (int i = 1; i <= 4; ++i) {
    plat::Msg msg;
    msg.message = plat::Msg::kUser;
    msg.target = &target;
    msg.wParam = i;
    queue->post(msg);
  }
  queue->postQuit(0);
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(target.got, (std::vector<intptr_t>{1, 3}));
}

TEST(AppLoop, HandlerExceptionsLeaveTheLoop) {
  AppLoop loop;
  struct Throwing : plat::MsgTarget {
    void handleMsg(const plat::Msg&) override { throw plat::Exception("handler failed"); }
  } target;
  plat::Msg msg;
  msg.message = plat::Msg::kUser;
  msg.target = &target;
  plat::MsgQueue::forThread()->post(msg);
  EXPECT_THROW(loop.run(), plat::Exception);
  EXPECT_FALSE(loop.isRunning());
  // The loop can run again.
  plat::MsgQueue::forThread()->postQuit(5);
  EXPECT_EQ(loop.run(), 5);
}

TEST(AppLoopDeathTest, Misuse) {
  EXPECT_DEATH(AppLoop::quit(1), "inst && inst->isRunning");
  EXPECT_DEATH(
      {
        AppLoop one;
        AppLoop two;
      },
      "!inst");
}

}  // namespace

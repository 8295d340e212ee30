/*
 * Tests of AppLoop, the loop that owns its thread's descriptor and timer managers and dispatches
 * posted messages. They cover a quit issued from a timer that was started by a kick from another
 * thread, managers that come and go with the loop, a quit message that leaves later messages
 * queued, preTranslate filtering, handler exceptions that leave the loop ready to run again, and
 * the assertions for misuse.
 */
#include <io/FdManager.h>
#include <os/AppLoop.h>
#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/Threading.h>
#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using os::AppLoop;
using plat::Timer;

// A worker thread kicks the loop; the kick starts a timer whose callback quits with 3, and the
// loop returns once that callback has returned.
TEST(AppLoop, TimerQuitsTheLoopStartedByAKickFromAnotherThread) {
  // Created first: the thread's timer manager exists only while an AppLoop does, as the next test
  // checks.
  AppLoop loop;
  std::vector<std::string> events;
  struct Quitter : Timer::Callback {
    std::vector<std::string>* events;
    bool timerFired(Timer*) override {
      // quit is called before "quit" is recorded, and the event list shows the callback still runs
      // to its end: quit only asks the loop to stop.
      AppLoop::quit(3);
      events->push_back("quit");
      return false;
    }
  } quitter;
  quitter.events = &events;
  Timer timer(&quitter);
  struct Starter : plat::Kickee {
    std::function<void()> fn;
    void kicked(plat::Kicker*) override { fn(); }
  } starter;
  starter.fn = [&] {
    events.push_back("kicked");
    // A zero delay makes the timer fire on the loop's next pass.
    timer.start(0);
  };
  plat::Kicker kicker(&starter);
  struct KickOnce : plat::ThreadRunner {
    plat::Kicker* kicker;
    void run(plat::Thread*) override { kicker->kick(); }
  } worker;
  worker.kicker = &kicker;
  plat::Thread thread("Kick", &worker);
  thread.start();

  // run returns the code given to quit, here 3.
  EXPECT_EQ(loop.run(), 3);
  EXPECT_FALSE(loop.isRunning());
  EXPECT_EQ(events, (std::vector<std::string>{"kicked", "quit"}));
}

// The managers belong to the loop, not to the process: they come and go with it, so an exit()
// on another thread while the loop exists runs no manager's destructor there.
TEST(AppLoopDeathTest, ManagersLiveAndDieWithTheLoop) {
  // With no loop on this thread there is no current descriptor manager.
  EXPECT_EQ(io::FdManager::current(), nullptr);
  {
    AppLoop loop;
    // The current descriptor manager is the loop's, and the thread's timer manager is the one that
    // descriptor manager holds.
    EXPECT_EQ(io::FdManager::current(), &loop.fdManager());
    EXPECT_EQ(plat::TimerManager::threadInstance(), &loop.fdManager().timerManager());
  }
  EXPECT_EQ(io::FdManager::current(), nullptr);
  EXPECT_EQ(plat::TimerManager::threadInstance(), nullptr);

  // A 60-second timer is still pending when another thread calls exit; the process must end with
  // exactly code 4.
  EXPECT_EXIT(
      {
        AppLoop loop;
        struct Nop : Timer::Callback {
          bool timerFired(Timer*) override { return false; }
        } nop;
        Timer timer(&nop);
        timer.start(60000);
        struct Exit : plat::ThreadRunner {
          void run(plat::Thread*) override { std::exit(4); }
        } exiter;
        plat::Thread thread("Exit", &exiter);
        thread.start();
        thread.join();
      },
      ::testing::ExitedWithCode(4), "");
}

// Records the wParam of each message it handles, in order.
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
  // The quit follows message 11, so run dispatches 11 and then returns 7.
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
    // Returning true for even values means messages 2 and 4 never reach the target.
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
  // The exception leaves run and the loop is no longer running.
  EXPECT_THROW(loop.run(), plat::Exception);
  EXPECT_FALSE(loop.isRunning());
  // The loop can run again.
  plat::MsgQueue::forThread()->postQuit(5);
  EXPECT_EQ(loop.run(), 5);
}

TEST(AppLoopDeathTest, Misuse) {
  // quit with no running loop fails "inst && inst->isRunning", and a second AppLoop on the same
  // thread fails "!inst".
  EXPECT_DEATH(AppLoop::quit(1), "inst && inst->isRunning");
  EXPECT_DEATH(
      {
        AppLoop one;
        AppLoop two;
      },
      "!inst");
}

}  // namespace

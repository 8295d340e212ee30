/*
 * Drives session, shutdown, sleep and display-wake code with fake login-manager signals and a
 * counting request sink. The code under test calls a FakeBus factory to make its FakeSignals
 * source. The test then injects batches of callbacks into that source, and they run when runLoop
 * dispatches its event. The wake tests step a ManualClock and call processTimers by hand, so each
 * expiry lands on an exact millisecond.
 */
#include <os/AppLoop.h>
#include <os/PowerMonitor.h>
#include <os/SessionMonitor.h>
#include <os/WakeDisplay.h>
#include <os/WindowSystem.h>

#include <io/FdManager.h>
#include <plat/Configuration.h>
#include <plat/ManualClock.h>
#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Signal = std::function<void(os::LoginSignals::Callback*)>;

// Login-manager signals injected by the test, delivered like the bus's: through the event manager
// of the thread that made the source.
class FakeSignals : public os::LoginSignals, public plat::EventHandler {
 public:
  // The handler is tied to the constructing thread's event manager, so injected signals run only
  // on that thread's loop; the destructor unregisters through eventManager() for the same reason.
  explicit FakeSignals(Callback* callback) : callback_(callback) {
    plat::EventManager::current().setHandler(event_.fd(), this);
  }
  ~FakeSignals() override { eventManager()->setHandler(event_.fd(), nullptr); }

  void inject(Signal s) {
    pending_.push_back(std::move(s));
    event_.set();
  }

  void processEvent(int) override {
    // The event is reset and the queue swapped out before anything runs, so a batch that injects
    // more sets the event anew and its additions wait for the next dispatch instead of growing the
    // vector being walked.
    event_.reset();
    std::vector<Signal> now;
    now.swap(pending_);
    for (Signal& s : now)
      s(callback_);
  }

 private:
  Callback* callback_;
  plat::Event event_;
  std::vector<Signal> pending_;
};

// The sources made through its factory.
struct FakeBus {
  os::LoginSignalsFactory factory() {
    // The factory captures this, so the bus must outlive every caller. Each source is owned by
    // whoever called the factory; sources keeps only raw pointers, which dangle once that owner
    // drops one.
    return [this](os::LoginSignals::Callback* cb) {
      auto fake = std::make_unique<FakeSignals>(cb);
      sources.push_back(fake.get());
      return fake;
    };
  }
  std::vector<FakeSignals*> sources;
};

// Runs the calling thread's loop until done() or a quit message, for at most 10 s: the quit's
// code, else -1.
int runLoop(io::FdManager& manager, const std::function<bool()>& done) {
  // Polls in 10 ms slices so done() is checked between messages. A WM_QUIT returns its wParam
  // undispatched, while done() turning true or the 10 s limit gives -1.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  plat::Msg msg;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (manager.getMessage(&msg, 10)) {
      if (msg.message == os::WM_QUIT) return static_cast<int>(msg.wParam);
      plat::MsgSource::current().dispatchMessage(msg);
    }
  }
  return -1;
}

struct Connected : os::SessionMonitorCallback {
  void sessionConnectedChanged(bool connected) override {
    seen.push_back(connected);
    // Stays true only if every call came on the thread that built this object.
    onOwnerThread = onOwnerThread && std::this_thread::get_id() == owner;
  }
  std::vector<bool> seen;
  std::thread::id owner = std::this_thread::get_id();
  bool onOwnerThread = true;
};

TEST(SessionMonitor, ConnectionChangesReachTheOwnerOnItsLoop) {
  io::FdManager manager;
  FakeBus bus;
  Connected cb;
  os::SessionMonitor monitor(&cb, bus.factory());
  ASSERT_EQ(bus.sources.size(), 1u);
  FakeSignals& signals = *bus.sources[0];

  // Locking is no connection change.
  bool done = false;
  // Inactive then active gives one disconnect and one reconnect, and the lock and unlock between
  // them add nothing, so seen is {false, true}. done is set inside the batch, so the loop stops
  // right after it with -1.
  signals.inject([&](auto* c) {
    c->sessionActiveChanged(false);
    c->sessionLockChanged(true);
    c->sessionLockChanged(false);
    c->sessionActiveChanged(true);
    done = true;
  });
  EXPECT_EQ(runLoop(manager, [&] { return done; }), -1);
  EXPECT_EQ(cb.seen, (std::vector<bool>{false, true}));
  EXPECT_TRUE(cb.onOwnerThread);
}

TEST(EndSessionNotifier, TheEndOfTheSessionQuitsTheOwnersLoopWith240) {
  os::AppLoop loop;
  FakeBus bus;
  os::EndSessionNotifier notifier(bus.factory());
  FakeSignals& signals = *bus.sources.at(0);

  // A cancelled shutdown leaves the owner running.
  bool done = false;
  signals.inject([&](auto* c) {
    c->prepareForShutdown(false);
    done = true;
  });
  EXPECT_EQ(runLoop(loop.fdManager(), [&] { return done; }), -1);

  // The shutdown, and the SIGTERM that follows it, end the loop once.
  signals.inject([](auto* c) { c->prepareForShutdown(true); });
  // done never turns true here, so only a quit can end the loop with kExitCode; the time limit
  // would give -1.
  EXPECT_EQ(runLoop(loop.fdManager(), [] { return false; }), os::EndSessionNotifier::kExitCode);
  // The SIGTERM after the shutdown must not post a second quit; if none comes, the marker batch
  // ends the loop with -1.
  kill(getpid(), SIGTERM);
  done = false;
  signals.inject([&](auto*) { done = true; });
  // The signal's event comes first: it was set before the marker.
  EXPECT_EQ(runLoop(loop.fdManager(), [&] { return done; }), -1);
}

TEST(EndSessionNotifier, SigtermEndsTheSessionOnlyWhileANotifierLives) {
  os::AppLoop loop;
  FakeBus bus;
  struct sigaction before;
  // The handler in place before the notifier, kept to check that the notifier's destructor
  // restores it.
  sigaction(SIGTERM, nullptr, &before);
  {
    os::EndSessionNotifier notifier(bus.factory());
    kill(getpid(), SIGTERM);
    // An ordinary stop: the owner ends well.
    EXPECT_EQ(runLoop(loop.fdManager(), [] { return false; }), 0);
  }
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

struct PowerEvents : os::PowerMonitor::Callback {
  void resumed() override { log.push_back("resumed"); }
  void suspending() override { log.push_back("suspending"); }
  std::vector<std::string> log;
};

TEST(PowerMonitor, SleepAndWakeReachTheCallbacksOnTheStartingThread) {
  io::FdManager manager;
  FakeBus bus;
  PowerEvents a, b;
  // callbacks() is a static list, so these locals must be removed by the clear at the end before
  // they go out of scope.
  os::PowerMonitor::callbacks().push_back(&a);
  os::PowerMonitor::callbacks().push_back(&b);

  os::PowerMonitor::start(bus.factory());
  ASSERT_TRUE(os::PowerMonitor::isStarted());
  // A second start replaces the first monitor, whose source goes with it.
  os::PowerMonitor::start(bus.factory());
  ASSERT_EQ(bus.sources.size(), 2u);
  FakeSignals& signals = *bus.sources.back();

  signals.inject([](auto* c) {
    c->prepareForSleep(true);
    c->prepareForSleep(false);
  });
  // Waits for b's second entry; true then false gives suspending then resumed in both logs.
  runLoop(manager, [&] { return b.log.size() == 2; });
  EXPECT_EQ(a.log, (std::vector<std::string>{"suspending", "resumed"}));
  EXPECT_EQ(b.log, a.log);

  os::PowerMonitor::stop();
  EXPECT_FALSE(os::PowerMonitor::isStarted());
  os::PowerMonitor::stop();
  os::PowerMonitor::callbacks().clear();
}

struct CountingRequests : os::WakeRequests {
  struct Counts {
    int resets = 0, sets = 0, clears = 0;
  };
  // The counts live outside the object so they can still be read after the code under test
  // destroys it.
  explicit CountingRequests(Counts& c) : counts(c) {}
  void resetIdle() override { ++counts.resets; }
  void set() override { ++counts.sets; }
  void clear() override { ++counts.clears; }
  Counts& counts;
};

TEST(WakeDisplay, RequestsLastTheTimeAfterTheLastCall) {
  plat::ManualClock clock;
  plat::TimerManager timers;
  CountingRequests::Counts counts;
  {
    os::WakeDisplay wake("test", std::make_unique<CountingRequests>(counts));
    // Calls come at 0, 1, 2, 3 and 4 s. The request is set on the first only, and the last call,
    // at 4 s, holds it until 14 s.
    for (int s = 0; s < 5; ++s) {
      wake.keepAwake(10000);
      clock.advanceMs(1000);
      timers.processTimers();
    }
    EXPECT_EQ(counts.sets, 1);
    // Now at 13.999 s, one millisecond before the hold ends.
    clock.advanceMs(8999);
    timers.processTimers();
    EXPECT_EQ(counts.clears, 0);
    clock.advanceMs(1);
    timers.processTimers();
    EXPECT_EQ(counts.clears, 1);
    // The next call sets them again; destruction while awake clears them.
    wake.keepAwake(10000);
    EXPECT_EQ(counts.sets, 2);
  }
  EXPECT_EQ(counts.clears, 2);
}

TEST(WakeDisplay, ResettingTheIdleTimersHappensOncePerPeriod) {
  plat::ManualClock clock;
  plat::TimerManager timers;
  CountingRequests::Counts counts;
  os::WakeDisplay wake("test", std::make_unique<CountingRequests>(counts),
                       os::WakeDisplay::kResetIdle);
  for (int s = 0; s < 25; ++s) {
    wake.keepAwake(10000);
    clock.advanceMs(1000);
    timers.processTimers();
  }
  EXPECT_EQ(counts.resets, 3);  // at 0, 10 and 20 s
  EXPECT_EQ(counts.sets, 0);
}

TEST(WakeDisplay, TheParameterOffDoesNothing) {
  plat::TimerManager timers;
  CountingRequests::Counts counts;
  // Set at preference priority for this test only; the unset below removes it so later tests see
  // the default again.
  ASSERT_TRUE(
      plat::Configuration::global()->setParameter("WakeDisplay", "0", plat::kPriorityPreference));
  {
    os::WakeDisplay wake("test", std::make_unique<CountingRequests>(counts));
    wake.keepAwake(10000);
  }
  plat::Configuration::global()->get("WakeDisplay", false)->unset(plat::kPriorityPreference, false);
  EXPECT_EQ(counts.sets + counts.clears + counts.resets, 0);
}

TEST(KeepSystemAwake, HoldsTheRequestWhileItLives) {
  CountingRequests::Counts counts;
  {
    os::KeepSystemAwake awake(std::make_unique<CountingRequests>(counts));
    EXPECT_EQ(counts.sets, 1);
    EXPECT_EQ(counts.clears, 0);
  }
  EXPECT_EQ(counts.clears, 1);
}

}  // namespace

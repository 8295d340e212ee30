#include <os/AppLoop.h>
#include <os/PowerMonitor.h>
#include <os/Session.h>
#include <os/SessionMonitor.h>
#include <os/WakeDisplay.h>

#include <io/FdManager.h>
#include <plat/Configuration.h>
#include <plat/ManualClock.h>
#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Signal = std::function<void(os::LoginSignals::Callback*)>;

// Login-manager signals injected by the test, delivered like the bus's: on the thread that made
// the source, through its event manager.
class FakeSignals : public os::LoginSignals, public plat::EventHandler {
 public:
  explicit FakeSignals(Callback* callback) : callback_(callback) {
    plat::EventManager::current().setHandler(event_.fd(), this);
  }
  ~FakeSignals() override { eventManager()->setHandler(event_.fd(), nullptr); }

  // Any thread.
  void inject(Signal s) {
    std::lock_guard<std::mutex> l(lock_);
    pending_.push_back(std::move(s));
    event_.set();
  }
  // From another thread than the source's: returns once the signal was delivered.
  void injectAndWait(Signal s) {
    inject(std::move(s));
    std::unique_lock<std::mutex> l(lock_);
    delivered_.wait(l, [this] { return pending_.empty() && !delivering_; });
  }

  void processEvent(int) override {
    std::unique_lock<std::mutex> l(lock_);
    event_.reset();
    std::vector<Signal> now;
    now.swap(pending_);
    delivering_ = true;
    l.unlock();
    for (Signal& s : now)
      s(callback_);
    l.lock();
    delivering_ = false;
    delivered_.notify_all();
  }

 private:
  Callback* callback_;
  plat::Event event_;
  std::mutex lock_;
  std::condition_variable delivered_;
  std::vector<Signal> pending_;
  bool delivering_ = false;
};

// The sources made through its factory, from any thread.
struct FakeBus {
  os::LoginSignalsFactory factory() {
    return [this](os::LoginSignals::Callback* cb) {
      auto fake = std::make_unique<FakeSignals>(cb);
      std::lock_guard<std::mutex> l(lock);
      sources.push_back(fake.get());
      made.notify_all();
      return fake;
    };
  }
  FakeSignals& waitForSource() {
    std::unique_lock<std::mutex> l(lock);
    made.wait(l, [this] { return !sources.empty(); });
    return *sources.back();
  }
  std::mutex lock;
  std::condition_variable made;
  std::vector<FakeSignals*> sources;
};

// Runs the calling thread's loop for up to ms, or until a quit message: its code, else -1.
int runLoop(io::FdManager& manager, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  plat::Msg msg;
  while (std::chrono::steady_clock::now() < end) {
    if (manager.getMessage(&msg, 10)) {
      if (msg.message == os::WM_QUIT) return static_cast<int>(msg.wParam);
      plat::MsgSource::current().dispatchMessage(msg);
    }
  }
  return -1;
}

struct Connected : os::SessionMonitorCallback {
  void sessionConnectedChanged(bool connected) override { seen.push_back(connected); }
  std::vector<bool> seen;
};

TEST(SessionMonitor, ChangesBeforeTheOwnerRunsAreToldOnceWithTheLatestValue) {
  io::FdManager manager;
  FakeBus bus;
  Connected cb;
  os::SessionMonitor monitor(&cb, bus.factory());
  FakeSignals& signals = bus.waitForSource();
  while (!monitor.hwnd())
    usleep(1000);

  signals.injectAndWait([](auto* c) {
    c->sessionActiveChanged(false);
    c->sessionActiveChanged(true);
  });
  // Behind the two posted changes: when it returns, both were handled.
  os::sendMessage(monitor.hwnd(), os::WM_USER, 0, 0);
  runLoop(manager, 100);
  EXPECT_EQ(cb.seen, std::vector<bool>{true});

  // Locking, and changes of another session, are no connection changes.
  cb.seen.clear();
  signals.injectAndWait([](auto* c) {
    c->sessionLockChanged(true);
    c->sessionLockChanged(false);
  });
  os::postMessage(monitor.hwnd(), os::WM_WTSSESSION_CHANGE, os::WTS_REMOTE_DISCONNECT,
                  static_cast<os::LParam>(os::getOwnSessionId() + 1));
  os::sendMessage(monitor.hwnd(), os::WM_USER, 0, 0);
  runLoop(manager, 100);
  EXPECT_TRUE(cb.seen.empty());

  signals.injectAndWait([](auto* c) { c->sessionActiveChanged(false); });
  os::sendMessage(monitor.hwnd(), os::WM_USER, 0, 0);
  runLoop(manager, 100);
  EXPECT_EQ(cb.seen, std::vector<bool>{false});
}

TEST(EndSessionNotifier, TheEndOfTheSessionQuitsTheOwnersLoopWith240) {
  os::AppLoop loop;
  FakeBus bus;
  auto notifier = std::make_unique<os::EndSessionNotifier>(bus.factory());
  FakeSignals& signals = bus.waitForSource();
  while (!notifier->hwnd())
    usleep(1000);

  // A cancelled end leaves the owner running.
  os::sendMessage(notifier->hwnd(), os::WM_ENDSESSION, 0, 0);
  EXPECT_EQ(runLoop(loop.fdManager(), 100), -1);

  // The shutdown holds the window's thread until the owner destroys the notifier.
  signals.inject([](auto* c) { c->prepareForShutdown(true); });
  EXPECT_EQ(runLoop(loop.fdManager(), 10000), os::EndSessionNotifier::kExitCode);
  auto start = std::chrono::steady_clock::now();
  notifier.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

TEST(EndSessionNotifier, SigtermEndsTheSessionOnlyWhileANotifierLives) {
  os::AppLoop loop;
  FakeBus bus;
  struct sigaction before;
  sigaction(SIGTERM, nullptr, &before);
  {
    os::EndSessionNotifier notifier(bus.factory());
    while (!notifier.hwnd())
      usleep(1000);
    kill(getpid(), SIGTERM);
    EXPECT_EQ(runLoop(loop.fdManager(), 10000), os::EndSessionNotifier::kExitCode);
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
  os::PowerMonitor::callbacks().push_back(&a);
  os::PowerMonitor::callbacks().push_back(&b);

  os::PowerMonitor::start(bus.factory());
  ASSERT_TRUE(os::PowerMonitor::isStarted());
  // A second start replaces the first monitor, whose registration goes with it.
  os::PowerMonitor::start(bus.factory());
  ASSERT_EQ(bus.sources.size(), 2u);
  FakeSignals& signals = *bus.sources.back();

  signals.inject([](auto* c) {
    c->prepareForSleep(true);
    c->prepareForSleep(false);  // automatic resume, then resume from suspend: one call
  });
  runLoop(manager, 200);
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
    for (int s = 0; s < 5; ++s) {
      wake.keepAwake(10000);
      clock.advanceMs(1000);
      timers.processTimers();
    }
    EXPECT_EQ(counts.sets, 1);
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

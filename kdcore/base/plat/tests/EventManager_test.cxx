/*
 * Tests the per-thread event loop. EventManager keeps a table that maps descriptors to
 * EventHandler objects. Each getMessage call is one step: it waits on those descriptors, on the
 * thread's message source and on the next timer, then serves at most one signalled descriptor or
 * hands back one message. The tests cover the order in which ready handles are served, the
 * 63-entry limit, replacing and removing entries, and waking the loop from other threads. They
 * also cover what handlers are told when their manager, their descriptor or they themselves go
 * away, and the debug-only check that a loop object is used on its own thread.
 */
#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/ManualClock.h>
#include <plat/Threading.h>
#include <plat/TimerManager.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using plat::Event;
using plat::EventHandler;
using plat::EventManager;

// Records which descriptors it served; consumes the event unless told to leave it set.
struct Recorder : EventHandler {
  // Shared log of served descriptors in the order they were served. Several recorders may point at
  // one vector, so the order across handlers shows too.
  std::vector<int>* served;
  // When true, each serving reads the eight-byte value from the descriptor so it stops being
  // signalled. When false, the descriptor stays ready and is offered again on every step.
  bool consume = true;
  // The position at which managerDestroyed reached this handler, or -1 if it never did.
  int destroyedOrder = -1;
  // A counter shared between recorders. Each notice takes its current value and advances it, so
  // two recorders sharing one end up with 0 and 1 in the order they were told.
  int* destroyedCounter = nullptr;
  explicit Recorder(std::vector<int>* s) : served(s) {}
  // Called by the manager for a signalled descriptor. It records the handle before consuming it,
  // so the log also holds handles that were left set.
  void processEvent(int handle) override {
    served->push_back(handle);
    if (consume) {
      uint64_t v;
      (void)::read(handle, &v, sizeof v);
    }
  }
  // Records its turn only when a counter was given; otherwise the notice is ignored.
  void managerDestroyed() override {
    if (destroyedCounter) destroyedOrder = (*destroyedCounter)++;
  }
};

// a and b stay signalled throughout, and idle never is. Serving strictly by table order would pick
// a every time. The alternating log shows that each step starts looking after the handle served
// last, so a descriptor that is always ready cannot starve the others.
TEST(EventManager, SignalledHandlesTakeTurns) {
  std::vector<int> served;
  Recorder r(&served);
  r.consume = false;  // both stay signalled all along
  Event a(true), b(true), idle;
  EventManager manager;
  manager.setHandler(a.fd(), &r);
  manager.setHandler(idle.fd(), &r);
  manager.setHandler(b.fd(), &r);
  for (int i = 0; i < 6; ++i)
    manager.getMessage(nullptr, -1);
  EXPECT_EQ(served, (std::vector<int>{a.fd(), b.fd(), a.fd(), b.fd(), a.fd(), b.fd()}));
}

// Both descriptors are ready, yet one step serves only one. The other waits for the next step or
// for dispatchPending.
TEST(EventManager, OneHandleServedPerStep) {
  std::vector<int> served;
  Recorder r(&served);
  Event a, b;
  EventManager manager;
  manager.setHandler(a.fd(), &r);
  manager.setHandler(b.fd(), &r);
  // b is signalled before a, but a was registered first. The result shows that table position, not
  // signalling order, decides.
  b.set();
  a.set();
  bool timedOut = true;
  // A nullptr message pointer asks for no message, so the result is false. timedOut is false
  // because a handle was served.
  EXPECT_FALSE(manager.getMessage(nullptr, 0, &timedOut));
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(served, std::vector<int>{a.fd()});  // the lower index first
  // Serves the descriptors still signalled without waiting, here b.
  manager.dispatchPending();
  EXPECT_EQ(served, (std::vector<int>{a.fd(), b.fd()}));
  // Both events were consumed, so a zero time-out returns at once and reports the time-out.
  EXPECT_FALSE(manager.getMessage(nullptr, 0, &timedOut));
  EXPECT_TRUE(timedOut);
}

// The 64th registration must throw and leave the table as it was. A replacement or a removal must
// not change the count.
TEST(EventManager, TableHoldsAtMost63Handles) {
  std::vector<int> served;
  Recorder r(&served), other(&served);
  std::vector<std::unique_ptr<Event>> events;
  Event extra;
  EventManager manager;
  for (int i = 0; i < 63; ++i) {
    events.push_back(std::make_unique<Event>());
    manager.setHandler(events.back()->fd(), &r);
  }
  // Adding one more distinct descriptor beyond 63 throws plat::Exception with this exact text.
  try {
    manager.setHandler(extra.fd(), &r);
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Maximum number of events exceeded");
  }
  EXPECT_EQ(manager.handleCount(), 63u);
  // Replacing a handler does not add an entry; removing one makes room.
  manager.setHandler(events[5]->fd(), &other);
  EXPECT_EQ(manager.handleCount(), 63u);
  // A nullptr handler removes the entry, which frees exactly the one slot that the extra
  // descriptor then takes.
  manager.setHandler(events[5]->fd(), nullptr);
  manager.setHandler(extra.fd(), &r);
  EXPECT_EQ(manager.handleCount(), 63u);
}

// A second registration of one descriptor replaces the first. Only r2 is ever served, and the
// table holds one entry.
TEST(EventManager, SameHandleTwiceKeepsTheSecondHandler) {
  std::vector<int> first, second;
  Recorder r1(&first), r2(&second);
  Event e(true);
  EventManager manager;
  manager.setHandler(e.fd(), &r1);
  manager.setHandler(e.fd(), &r2);
  EXPECT_EQ(manager.handleCount(), 1u);
  // dispatchHandle serves a registered descriptor directly and returns true. A descriptor not in
  // the table, such as -5, gives false.
  EXPECT_TRUE(manager.dispatchHandle(e.fd()));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second.size(), 1u);
  EXPECT_FALSE(manager.dispatchHandle(-5));
}

// A started timer caps the wait. The step returns well before the 100 given, and ending for a
// timer is not reported as a time-out.
TEST(EventManager, NextTimerShortensTheWaitWithoutReportingATimeOut) {
  plat::ManualClock clock;
  EventManager manager;
  plat::TimerManager timers;
  struct Nop : plat::Timer::Callback {
    bool timerFired(plat::Timer*) override { return false; }
  } nop;
  plat::Timer timer(&nop);
  // Started with 5, far below the 100 passed to getMessage, so the wait must end early because of
  // the timer.
  timer.start(5);
  bool timedOut = true;
  EXPECT_FALSE(manager.getMessage(nullptr, 100, &timedOut));
  EXPECT_FALSE(timedOut);
  // With the timer stopped and nothing registered, a zero wait has nothing to end it early and
  // reports a time-out.
  timer.stop();
  EXPECT_FALSE(manager.getMessage(nullptr, 0, &timedOut));
  EXPECT_TRUE(timedOut);
}

// A message that arrives while a step waits ends the wait, but the step that waited does not take
// it; the next step does.
TEST(EventManager, MessageEndsTheWaitAndIsTakenByTheNextStep) {
  // Posts a message just as the step starts to wait.
  struct PostOnWait : plat::MsgSource {
    // Built on the test's thread, so this is the test thread's own queue.
    std::shared_ptr<plat::MsgQueue> queue = plat::MsgQueue::forThread();
    int waits = 0;
    bool takeMessage(plat::Msg* msg) override { return queue->takeMessage(msg); }
    // The step calls prepareWait before it blocks, to collect descriptors and lower the time-out.
    // Posting on the first call only makes the message arrive exactly as that wait begins.
    void prepareWait(std::vector<pollfd>& fds, int* timeoutMs) override {
      if (waits++ == 0) {
        plat::Msg msg;
        msg.message = plat::Msg::kUser + 1;
        msg.wParam = 99;
        queue->post(msg);
      }
      queue->prepareWait(fds, timeoutMs);
    }
  } source;
  // Makes this object the message source that the loop consults. install(nullptr) at the end
  // undoes it so later tests see the default source.
  plat::MsgSource::install(&source);
  EventManager manager;
  plat::Msg msg;
  bool timedOut = true;
  // The first step is woken by the message but returns false without it, and with timedOut false
  // because the wait did not run out.
  EXPECT_FALSE(manager.getMessage(&msg, -1, &timedOut));
  EXPECT_FALSE(timedOut);
  // The second step takes the message and copies its fields into msg.
  EXPECT_TRUE(manager.getMessage(&msg, -1, &timedOut));
  EXPECT_EQ(msg.message, plat::Msg::kUser + 1);
  EXPECT_EQ(msg.wParam, 99);
  // With the queue empty, a zero time-out reports a time-out without calling prepareWait, which
  // the count of 1 confirms.
  EXPECT_FALSE(manager.getMessage(&msg, 0, &timedOut));
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(source.waits, 1);  // a zero time-out never waits
  plat::MsgSource::install(nullptr);
}

TEST(EventManager, MessagePostedByAnotherThread) {
  EventManager manager;
  struct Poster : plat::ThreadRunner {
    // Initialised when poster is built on the test's thread, so run posts into the test thread's
    // queue and not the new thread's.
    std::shared_ptr<plat::MsgQueue> queue = plat::MsgQueue::forThread();
    void run(plat::Thread*) override { queue->postQuit(4); }
  } poster;
  plat::Thread thread("Poster", &poster);
  thread.start();
  plat::Msg msg;
  int steps = 1;
  // The quit message is taken in one step if it was posted before the first wait. Otherwise the
  // step that wakes returns empty and the next one takes it, so at most two steps are needed.
  while (!manager.getMessage(&msg, -1))
    ++steps;
  EXPECT_LE(steps, 2);
  EXPECT_EQ(msg.message, plat::Msg::kQuit);
  EXPECT_EQ(msg.wParam, 4);
}

// Managers nest: current() returns the newest live one. When a manager dies, its remaining
// handlers are told from the last entry back.
TEST(EventManager, DestructionTellsRemainingHandlersFromTheEnd) {
  int counter = 0;
  std::vector<int> served;
  Recorder a(&served), b(&served);
  a.destroyedCounter = b.destroyedCounter = &counter;
  Event ea, eb;
  {
    EventManager outer;
    {
      EventManager inner;
      // The inner manager, built last, is the current one while it lives.
      EXPECT_EQ(&EventManager::current(), &inner);
      inner.setHandler(ea.fd(), &a);
      inner.setHandler(eb.fd(), &b);
    }
    // When inner ends, outer becomes current again.
    EXPECT_EQ(&EventManager::current(), &outer);
  }
  // b was registered after a and is told first (0), then a (1).
  EXPECT_EQ(b.destroyedOrder, 0);
  EXPECT_EQ(a.destroyedOrder, 1);
  // With no manager alive, current() throws instead of returning a reference.
  try {
    EventManager::current();
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "No EventManager");
  }
}

// Closing a registered descriptor is its owner's fault, but it ends neither the step nor the
// process: the entry goes, the handler hears of it, the log names it.
TEST(EventManager, ClosedDescriptorIsDroppedAndItsHandlerTold) {
  // Collects the log lines sent to a destination of this name. The parameter routes the
  // EventManager log there, so the test can count and read what a closed descriptor produced.
  plat::test::CollectDest dest("eventmanager-collect");
  plat::applyLogParameter("EventManager:eventmanager-collect:0");
  struct Careless : Recorder {
    using Recorder::Recorder;
    std::vector<int> closed;
    // Overrides the notice that a registered descriptor was found closed, so the test can see it.
    void handleClosed(int handle) override { closed.push_back(handle); }
  };
  std::vector<int> served;
  Careless r(&served);
  Event kept(true);
  EventManager manager;
  int fd;
  {
    // e is destroyed at the end of this block, which closes fd while it is still registered.
    Event e;
    fd = e.fd();
    manager.setHandler(fd, &r);
  }
  manager.setHandler(kept.fd(), &r);
  // One step finds the closed descriptor. It drops that entry and tells the handler, without
  // throwing or ending the process.
  manager.getMessage(nullptr, 0);
  EXPECT_EQ(r.closed, std::vector<int>{fd});
  EXPECT_EQ(manager.handleCount(), 1u);
  // r still has an entry for kept, so it stays bound to this manager.
  EXPECT_EQ(r.eventManager(), &manager);
  // The next step serves the remaining, signalled descriptor normally.
  manager.getMessage(nullptr, 0);
  EXPECT_EQ(served, std::vector<int>{kept.fd()});
  // The closure produces exactly one log line, and that line names the handler's type.
  std::vector<std::string> texts = dest.takeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("Careless"), std::string::npos) << texts[0];
  // Resets the log routing so that later tests do not log into the collector.
  plat::applyLogParameter("");
}

// A handler's entries end with it, whether another handler destroys it during a dispatch or
// it goes while its manager lives on.
TEST(EventManager, DestroyedHandlerLeavesTheTable) {
  // remover is registered first and so is served first. Inside that dispatch it removes a's entry,
  // destroys the handler of b and unsignals go. The later steps then have nothing to serve: b's
  // entry left with its handler, and no entry points at a destroyed object.
  std::vector<int> served;
  Event a(true), b(true);
  EventManager manager;
  auto first = std::make_unique<Recorder>(&served);
  auto second = std::make_unique<Recorder>(&served);
  struct Remover : EventHandler {
    std::function<void()> fn;
    void processEvent(int handle) override { fn(); }
  } remover;
  Event go(true);
  manager.setHandler(go.fd(), &remover);
  manager.setHandler(a.fd(), first.get());
  manager.setHandler(b.fd(), second.get());
  remover.fn = [&] {
    manager.setHandler(a.fd(), nullptr);  // removed by another handler
    second.reset();                       // destroyed by another handler
    go.reset();
  };
  for (int i = 0; i < 3; ++i)
    manager.getMessage(nullptr, 0);
  // No Recorder was ever served, although a and b were signalled.
  EXPECT_TRUE(served.empty());
  // Only go's entry remains, because removal and destruction each took their entry.
  EXPECT_EQ(manager.handleCount(), 1u);
  // first has no entries left, so it no longer reports a manager.
  EXPECT_EQ(first->eventManager(), nullptr);

  // Re-registering first and then destroying it while the manager lives also removes its entry, so
  // the count stays at one.
  manager.setHandler(a.fd(), first.get());
  first.reset();
  EXPECT_EQ(manager.handleCount(), 1u);
  // Removing a handler's last entry unbinds it from the manager.
  manager.setHandler(go.fd(), nullptr);
  EXPECT_EQ(remover.eventManager(), nullptr);
}

// Kicks from another thread wake the loop. Kicks made before the loop runs are merged into one
// kicked call.
TEST(Kicker, OtherThreadWakesTheLoop) {
  EventManager manager;
  struct Counter : plat::Kickee {
    int kicks = 0;
    void kicked(plat::Kicker*) override { ++kicks; }
  } counter;
  plat::Kicker kicker(&counter);
  struct KickTwice : plat::ThreadRunner {
    plat::Kicker* kicker;
    void run(plat::Thread*) override {
      kicker->kick();
      kicker->kick();
    }
  } runner;
  runner.kicker = &kicker;
  plat::Thread thread("Kicker", &runner);
  thread.start();
  // Joining with -1 waits until both kicks are done, so they are certain to happen before the
  // loop's first step.
  ASSERT_TRUE(thread.join(-1));
  manager.getMessage(nullptr, -1);
  // Both kicks are pending when the step runs, yet they produce a single call.
  EXPECT_EQ(counter.kicks, 1);  // two kicks before the loop ran are one wake-up
  bool timedOut = false;
  // Nothing is left pending after the merged kick, so a zero wait times out.
  manager.getMessage(nullptr, 0, &timedOut);
  EXPECT_TRUE(timedOut);
}

// A Kicker may outlive the manager. The test passes if kick returns without crashing once the
// manager is gone.
TEST(Kicker, OutlivingItsManagerIsHarmless) {
  struct Nop : plat::Kickee {
    void kicked(plat::Kicker*) override {}
  } nop;
  auto manager = std::make_unique<EventManager>();
  plat::Kicker kicker(&nop);
  manager.reset();
  kicker.kick();
}

// Loop objects belong to their thread; debug builds stop any other thread that uses one.
TEST(EventManagerDeathTest, UseOnAnotherThreadIsFatal) {
#ifdef NDEBUG
  // The thread check exists only in debug builds, so release builds skip the test.
  GTEST_SKIP() << plat::test::needsSystem("a debug build");
#endif
  struct Use : plat::ThreadRunner {
    std::function<void()> fn;
    void run(plat::Thread*) override { fn(); }
  };
  // Runs fn on a new thread and waits for it, so the use happens on a thread other than the
  // owner's.
  auto onOtherThread = [](std::function<void()> fn) {
    Use use;
    use.fn = std::move(fn);
    plat::Thread thread("Other", &use);
    thread.start();
    thread.join();
  };
  // EXPECT_DEATH runs the block in a child process. The child must die with a message containing
  // the given text.
  EXPECT_DEATH(
      {
        EventManager manager;
        onOtherThread([&] { manager.getMessage(nullptr, 0); });
      },
      "EventManager used on another thread");
  // The same check guards TimerManager: a timer started on the test's thread and stopped from
  // another thread is fatal.
  EXPECT_DEATH(
      {
        plat::TimerManager timers;
        struct Nop : plat::Timer::Callback {
          bool timerFired(plat::Timer*) override { return false; }
        } nop;
        plat::Timer timer(&nop);
        timer.start(1000);
        onOtherThread([&] { timer.stop(); });
      },
      "TimerManager used on another thread");
}

}  // namespace

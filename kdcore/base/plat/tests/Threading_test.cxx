/*
 * Tests the lifecycle of plat::Thread (create, start, join, terminate, detach, naming, and records
 * for threads started elsewhere) and the wake order and time-outs of plat::Condition. The Threads
 * fixture sends the Threading log source to a collecting destination and checks each step through
 * the lines it logs. Waiters starts threads parked inside Condition::wait, so signals can be
 * tested in a known order.
 */
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Threading.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::Condition;
using plat::Thread;
using plat::ThreadRunner;

// Made once and never deleted, so a thread from an earlier test that logs late still reaches a
// live destination.
plat::test::CollectDest& collect() {
  static auto* dest = new plat::test::CollectDest("collect");
  return *dest;
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops lines left from earlier tests, then routes the Threading source to the collect
    // destination. TearDown removes the routing again.
    collect().take();
    plat::applyLogParameter("Threading:collect:110");
  }
  void TearDown() override { plat::applyLogParameter(""); }

  // The lines logged during the test whose event word is word, of the thread named thread. A
  // thread that an earlier test let go may still log its end during this one.
  std::vector<std::string> lines(const char* word, const std::string& thread) {
    // New lines are added to logged, so repeated calls see every line of the test. A line matches
    // when it starts with word plus a space and its next field is the thread name, e.g. "created
    // Worker 1f" for word "created".
    for (auto& r : collect().take())
      logged.push_back(r.text);
    std::vector<std::string> out;
    size_t n = strlen(word);
    for (const auto& line : logged) {
      if (line.compare(0, n, word) != 0 || line[n] != ' ') continue;
      std::istringstream fields(line.substr(n));
      std::string name;
      fields >> name;
      if (name == thread) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> logged;
};

// Wraps a std::function as the body a Thread runs.
struct FnRunner : ThreadRunner {
  std::function<void(Thread*)> fn;
  explicit FnRunner(std::function<void(Thread*)> f) : fn(std::move(f)) {}
  void run(Thread* t) override { fn(t); }
};

TEST_F(Threads, BodyRunsOnlyAfterStart) {
  std::atomic<bool> ran{false};
  Thread* seen = nullptr;
  FnRunner runner([&](Thread* t) {
    seen = &Thread::current();
    ran = true;
  });
  // The id exists before start. The second start adds no second "started" line, and join(0) after
  // a join still returns true.
  Thread thread("Worker", &runner);
  EXPECT_EQ(thread.state(), Thread::State::Created);
  EXPECT_NE(thread.id(), 0);
  EXPECT_FALSE(ran);
  thread.start();
  thread.start();
  EXPECT_TRUE(thread.join());
  EXPECT_TRUE(thread.join(0));
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen, &thread);
  EXPECT_EQ(thread.state(), Thread::State::Joined);
  char idText[16];
  snprintf(idText, sizeof idText, "%x", static_cast<unsigned>(thread.id()));
  EXPECT_EQ(lines("created", "Worker"),
            std::vector<std::string>{"created   Worker " + std::string(idText)});
  // Everything logged, should a count be off.
  EXPECT_EQ(lines("started", "Worker").size(), 1u) << ::testing::PrintToString(logged);
  EXPECT_EQ(lines("stopped", "Worker").size(), 1u) << ::testing::PrintToString(logged);
  EXPECT_EQ(lines("joined", "Worker").size(), 1u) << ::testing::PrintToString(logged);
}

// A thread that never started still logs one "destroyed" line with kernel and user times.
TEST_F(Threads, NeverStartedThreadDoesNotRunItsBody) {
  std::atomic<bool> ran{false};
  FnRunner runner([&](Thread*) { ran = true; });
  { Thread thread("Idle", &runner); }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(lines("started", "Idle").empty());
  auto destroyed = lines("destroyed", "Idle");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_NE(destroyed[0].find(": kernel "), std::string::npos) << destroyed[0];
  EXPECT_NE(destroyed[0].find("ms, user "), std::string::npos) << destroyed[0];
}

TEST_F(Threads, JoinTimesOutAndTerminateLeavesTheThreadRunning) {
  auto running = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  // The runner is given up with the thread, so it lives on with it.
  static FnRunner* runner = new FnRunner(nullptr);
  // The runner is static and never deleted because the thread keeps using it after reset.
  runner->fn = [running, gate = release->get_future().share(), finished](Thread*) {
    running->set_value();
    gate.wait();
    finished->set_value();
  };
  auto thread = std::make_unique<Thread>("Stuck", runner);
  thread->start();
  running->get_future().wait();
  // A join that times out logs "join" and "timeout". A failed terminate logs "terminate" and
  // leaves the body waiting on the gate.
  EXPECT_FALSE(thread->join(0));
  EXPECT_EQ(lines("join", "Stuck").size(), 1u);
  EXPECT_EQ(lines("timeout", "Stuck").size(), 1u);
  EXPECT_FALSE(thread->terminate(0));
  EXPECT_EQ(lines("terminate", "Stuck").size(), 1u);
  thread.reset();  // must not wait for the body
  release->set_value();
  finished->get_future().wait();
  // Its last line, so that it logs nothing after the program's logs are gone.
  while (lines("stopped", "Stuck").empty())
    std::this_thread::yield();
}

// With no time limit (-1), a body that ends in time makes terminate behave as a join, with no
// "terminate" line.
TEST_F(Threads, TerminateOfAThreadThatEndsInTimeIsAJoin) {
  FnRunner runner([](Thread*) {});
  Thread thread("Quick", &runner);
  thread.start();
  EXPECT_TRUE(thread.terminate(-1));
  EXPECT_TRUE(lines("terminate", "Quick").empty());
}

TEST_F(Threads, FailedBodyIsLoggedWithTheExceptionText) {
  // A body that throws logs "failed" with the exception text instead of "stopped", and join still
  // returns true.
  FnRunner runner([](Thread*) { throw plat::Exception("out of %s", "luck"); });
  Thread thread("Failing", &runner);
  thread.start();
  EXPECT_TRUE(thread.join());
  auto failed = lines("failed", "Failing");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find(": out of luck"), std::string::npos) << failed[0];
  EXPECT_TRUE(lines("stopped", "Failing").empty());
}

TEST_F(Threads, DetachedThreadDeletesItselfWhenItsBodyEnds) {
  auto release = std::make_shared<std::promise<void>>();
  auto done = std::make_shared<std::promise<void>>();
  // runnerPtr is static because the constructor of the local struct cannot capture runner.
  static FnRunner* runnerPtr;
  auto runner = std::make_shared<FnRunner>(nullptr);
  runnerPtr = runner.get();
  runner->fn = [gate = release->get_future().share()](Thread*) { gate.wait(); };
  // A thread subclass tells when it is destroyed.
  struct Noisy : Thread {
    std::shared_ptr<std::promise<void>> done;
    Noisy(std::shared_ptr<std::promise<void>> d) : Thread("Detached", runnerPtr), done(d) {}
    // The destructor fulfils done, showing that the detached thread deleted itself after its body
    // ended.
    ~Noisy() override { done->set_value(); }
  };
  auto* thread = new Noisy(done);
  thread->start();
  thread->detach();
  EXPECT_EQ(lines("detach", "Detached").size(), 1u);
  release->set_value();
  done->get_future().wait();
  while (lines("destroyed", "Detached").empty())
    std::this_thread::yield();
}

TEST_F(Threads, DetachingAThreadThatIsNotRunningDeletesItAtOnce) {
  std::atomic<bool> ran{false};
  FnRunner runner([&](Thread*) { ran = true; });
  (new Thread("Unstarted", &runner))->detach();
  EXPECT_FALSE(ran);
  EXPECT_EQ(lines("destroy", "Unstarted").size(), 1u);
}

TEST_F(Threads, SystemNameIsCutTo15BytesOnACharacterBoundary) {
  std::string seen;
  FnRunner runner([&](Thread*) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  // The system name holds 15 bytes. The two-byte character at bytes 14 and 15 is dropped whole, so
  // 14 bytes remain, while name() keeps the full text.
  Thread thread("VideoPacketise\xc3\xa9Thread", &runner);  // 'é' straddles byte 15
  thread.start();
  thread.join();
  EXPECT_EQ(seen, "VideoPacketise");
  EXPECT_STREQ(thread.name(), "VideoPacketise\xc3\xa9Thread");
}

TEST_F(Threads, ForeignThreadGetsANativeRecordOnce) {
  Thread* first = nullptr;
  Thread* second = nullptr;
  // A thread not made by plat::Thread gets one record on its first Thread::current() call, logged
  // once as "native" under the name "Native".
  std::thread foreign([&] {
    first = &Thread::current();
    second = &Thread::current();
  });
  foreign.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(lines("native", "Native").size(), 1u);
}

TEST(ThreadsDeathTest, DetachingTwiceIsFatal) {
  // The second detach ends the program with the assertion text.
  EXPECT_DEATH(
      {
        FnRunner runner([](Thread*) { std::this_thread::sleep_for(std::chrono::seconds(5)); });
        auto* thread = new Thread("Twice", &runner);
        thread->start();
        thread->detach();
        thread->detach();
      },
      "!shared_->detached");
}

// Starts a thread that waits on the condition and returns once it is in the waiter list: the
// waiter holds the lock until its wait leaves it.
class Waiters {
 public:
  // The condition is bound to lock, which every waiter holds while it waits.
  Waiters() : cond(lock) {}
  ~Waiters() {
    for (auto& t : threads)
      t->join();
  }

  // Returns holding the lock, which the waiter has left inside its wait.
  std::unique_lock<plat::Mutex> add(int id, int ms) {
    // started is set under the lock just before the wait. add gives the lock up until started is
    // true. Once add holds the lock with started set, the waiter can only be inside wait, which
    // released the lock.
    bool started = false;
    auto runner = std::make_unique<FnRunner>([this, id, ms, &started](Thread*) {
      std::lock_guard<plat::Mutex> l(lock);
      started = true;
      bool result = cond.wait(ms);
      woken.push_back({id, result});
    });
    auto thread = std::make_unique<Thread>("Waiter", runner.get());
    thread->start();
    std::unique_lock<plat::Mutex> l(lock);
    while (!started) {
      l.unlock();
      std::this_thread::yield();
      l.lock();
    }
    // The runners are kept for as long as the threads that run them.
    runners.push_back(std::move(runner));
    threads.push_back(std::move(thread));
    return l;
  }

  plat::Mutex lock;
  Condition cond;
  std::vector<std::pair<int, bool>> woken;  // guarded by lock
  std::vector<std::unique_ptr<FnRunner>> runners;
  std::vector<std::unique_ptr<Thread>> threads;
};

// Each signal(1) wakes one waiter, and the loop spins until woken grows. The order 3, 2, 1 shows
// the latest waiter is woken first.
TEST(Condition, SignalWakesTheMostRecentWaiterFirst) {
  Waiters w;
  w.add(1, -1);
  w.add(2, -1);
  w.add(3, -1);
  for (size_t n = 1; n <= 3; ++n) {
    w.cond.signal(1);
    for (;;) {
      std::lock_guard<plat::Mutex> l(w.lock);
      if (w.woken.size() == n) break;
    }
  }
  EXPECT_EQ(w.woken, (std::vector<std::pair<int, bool>>{{3, true}, {2, true}, {1, true}}));
}

TEST(Condition, SignalThatTookATimedOutWaiterIsReported) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Waiters w;
    // Holding the lock keeps the waiter from returning once its 10 ms are up, so the signal
    // reaches it after the time-out, before it looks at the list.
    auto held = w.add(1, 10);
    if (!w.woken.empty()) continue;  // a busy machine let it time out before we held the lock
    // The 50 ms sleep is well past the 10 ms time-out. The signal still reaches the waiter, so its
    // wait reports true.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w.cond.signal(1);
    held.unlock();
    w.threads[0]->join();
    EXPECT_EQ(w.woken, (std::vector<std::pair<int, bool>>{{1, true}}));
    return;
  }
  FAIL() << "the waiter always timed out first";
}

TEST(Condition, TimeOutWithoutSignal) {
  Waiters w;
  // A zero wait returns false at once, and a later signal with no waiters is harmless.
  w.add(1, 0);
  w.threads[0]->join();
  EXPECT_EQ(w.woken, (std::vector<std::pair<int, bool>>{{1, false}}));
  w.cond.signal(1);  // nobody left to wake
}

TEST(ConditionDeathTest, WaitNeedsTheLockHeldExactlyOnce) {
  plat::Mutex lock;
  plat::Condition cond(lock);
  // The message gives how many times the calling thread holds the lock.
  EXPECT_DEATH(cond.wait(0), "held 0 times");
  EXPECT_DEATH(
      {
        plat::Lock outer(lock);
        plat::Lock inner(lock);
        cond.wait(0);
      },
      "held 2 times");
}

// A std::thread can wait too; after 1 ms with no signal the wait returns false.
TEST(Condition, ForeignThreadCanWait) {
  plat::Mutex lock;
  Condition cond(lock);
  bool result = false;
  std::thread waiter([&] {
    std::lock_guard<plat::Mutex> l(lock);
    result = cond.wait(1);
  });
  waiter.join();
  EXPECT_FALSE(result);
}

}  // namespace

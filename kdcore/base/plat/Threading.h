// Threads and conditions.
//
// Threads are created only through Thread: a named thread, created held at a start gate and
// released by start(), that runs a ThreadRunner (or an overridden run) and logs every step of
// its life to the "Threading" source. Its owner joins it, detaches it (the object then deletes
// itself when the body ends) or, as a last resort, gives it up with terminate().
//
// Condition is the condition variable of the platform core: waiters queue newest first and a
// signal wakes the most recent waiter.

#pragma once

#include <plat/Handle.h>
#include <plat/String.h>

#include <sys/types.h>
#include <memory>
#include <mutex>

namespace plat {

class Thread;

class ThreadRunner {
 public:
  virtual ~ThreadRunner() = default;
  virtual void run(Thread* thread) = 0;
};

class Thread {
 public:
  enum class State { Created, Started, Finished, Joined, Native };

  // Creates the thread held at its start gate; the name (cut to 15 bytes for the system) is
  // logged and shown by debuggers. Throws plat::SystemException "pthread_create".
  explicit Thread(const char* name, ThreadRunner* runner = nullptr);
  // Joins without limit; a thread never started is released without running its body.
  // A class that overrides run must join in its own destructor.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Releases the thread; only the first call acts.
  void start();
  // Waits up to ms (-1: no limit) for the body to end. False on time-out, and for a detached
  // thread or a foreign thread's record, which cannot be joined.
  bool join(int ms = -1);
  // Joins with that limit. A thread that is still running cannot be stopped safely: it is
  // logged, left detached to finish on its own, and false is returned. Its runner must stay
  // valid until the body ends.
  bool terminate(int ms);
  // Makes the object delete itself when the body ends, or now when the body is not running.
  // Detaching twice is a fatal assertion.
  virtual void detach();

  // The calling thread's record; a thread not made here gets one named "Native".
  static Thread& current();

  const char* name() const { return name_.c_str(); }
  pid_t id() const;
  State state() const;

 protected:
  // The body; by default the runner's run.
  virtual void run();

 private:
  struct Shared;
  struct NativeTag {};
  explicit Thread(NativeTag);
  static void* body(void* arg);
  void logEvent(int level, const char* word, const char* detail = nullptr) const;

  String name_;
  ThreadRunner* runner_ = nullptr;
  std::shared_ptr<Shared> shared_;
};

class Condition {
 public:
  // The associated lock is the one callers hold around wait.
  explicit Condition(Mutex& associated) : associated_(associated) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Called with the associated lock held exactly once (else a fatal assertion): leaves it while
  // waiting up to ms (-1: no limit) and enters it again. True when a signal woke this waiter.
  bool wait(int ms);
  // Wakes up to count waiters, the most recent first.
  void signal(int count = 1);

  struct Waiter;

 private:
  Mutex& associated_;
  std::mutex lock_;
  Waiter* waiters_ = nullptr;  // newest first
};

}  // namespace plat

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Threading.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>

namespace plat {

namespace {

LogSrc vlog("Threading");

void logThreadEvent(int level, const char* word, const char* name, pid_t tid,
                    const char* detail = nullptr) {
  vlog.log(level, "%-9s %s %x%s%s", word, name, static_cast<unsigned>(tid), detail ? ": " : "",
           detail ? detail : "");
}

int64_t toMs(const timeval& tv) {
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace

struct Condition::Waiter {
  std::mutex lock;
  std::condition_variable wake;
  bool signalled = false;
  Waiter* next = nullptr;
};

namespace {

// What each thread keeps for itself: its Thread record (a record of its own for threads not
// made by Thread, freed when the thread ends) and its place in condition waits.
struct PerThread {
  Thread* thread = nullptr;
  std::unique_ptr<Thread> native;
  Condition::Waiter waiter;
};

thread_local PerThread tls;

}  // namespace

// The part of a thread that its body still reaches after run returns; the object itself may be
// gone by then (a thread given up by terminate).
struct Thread::Shared {
  std::mutex lock;
  std::condition_variable changed;
  State state = State::Created;
  bool released = false;   // the start gate is open
  bool cancelled = false;  // released without running the body
  bool detached = false;
  bool reaped = false;     // pthread_join or pthread_detach was called
  bool abandoned = false;  // given up by terminate while running
  pid_t tid = 0;
  pthread_t handle{};
  Thread* self = nullptr;
  String name;
  rusage usage{};
};

Thread::Thread(const char* name, ThreadRunner* runner)
    : name_(name ? name : ""), runner_(runner), shared_(std::make_shared<Shared>()) {
  shared_->self = this;
  shared_->name = name_;
  auto* arg = new std::shared_ptr<Shared>(shared_);
  int err = pthread_create(&shared_->handle, nullptr, &Thread::body, arg);
  if (err) {
    delete arg;
    throw SystemException("pthread_create", err);
  }
  {
    std::unique_lock<std::mutex> l(shared_->lock);
    shared_->changed.wait(l, [this] { return shared_->tid != 0; });
  }
  logEvent(100, "created");
}

Thread::Thread(NativeTag) : name_("Native"), shared_(std::make_shared<Shared>()) {
  shared_->state = State::Native;
  shared_->tid = gettid();
  shared_->handle = pthread_self();
  shared_->self = this;
  shared_->name = name_;
  logEvent(100, "native");
}

Thread::~Thread() {
  bool abandoned, detached;
  {
    // The body writes the state under the lock until its very end.
    std::lock_guard<std::mutex> l(shared_->lock);
    if (shared_->state == State::Native) return;  // freed as its thread ends: nothing to log
  }
  logEvent(110, "destroy");
  {
    std::lock_guard<std::mutex> l(shared_->lock);
    abandoned = shared_->abandoned;
    detached = shared_->detached;
    if (abandoned) shared_->self = nullptr;
  }
  if (abandoned) {
    logEvent(100, "destroyed", "still running");
    return;
  }
  if (!detached) join(-1);
  rusage usage;
  {
    std::lock_guard<std::mutex> l(shared_->lock);
    usage = shared_->usage;
  }
  char times[64] = "";
  strAppendFmt64(times, "kernel %lldms, user %lldms", static_cast<long long>(toMs(usage.ru_stime)),
                 static_cast<long long>(toMs(usage.ru_utime)));
  logEvent(100, "destroyed", times);
}

void* Thread::body(void* arg) {
  auto* argPtr = static_cast<std::shared_ptr<Shared>*>(arg);
  std::shared_ptr<Shared> shared = std::move(*argPtr);
  delete argPtr;

  char sysName[16] = "";
  strAppend(sysName, sizeof sysName, shared->name.c_str());
  pthread_setname_np(pthread_self(), sysName);

  Thread* self;
  {
    std::unique_lock<std::mutex> l(shared->lock);
    shared->tid = gettid();
    shared->changed.notify_all();
    shared->changed.wait(l, [&] { return shared->released; });
    // Cancelled before it ran, or given up by terminate before it got past the gate.
    if (shared->cancelled || !shared->self) {
      shared->state = State::Finished;
      shared->changed.notify_all();
      return nullptr;
    }
    self = shared->self;
  }

  tls.thread = self;
  logThreadEvent(100, "started", shared->name.c_str(), shared->tid);
  try {
    self->run();
    logThreadEvent(100, "stopped", shared->name.c_str(), shared->tid);
  } catch (const Exception& e) {
    logThreadEvent(100, "failed", shared->name.c_str(), shared->tid, ExceptionText(e).c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  tls.thread = nullptr;

  Thread* deleteSelf = nullptr;
  {
    std::lock_guard<std::mutex> l(shared->lock);
    shared->usage = usage;
    shared->state = State::Finished;
    shared->changed.notify_all();
    if (shared->detached && !shared->abandoned) deleteSelf = shared->self;
  }
  delete deleteSelf;
  return nullptr;
}

void Thread::run() {
  if (runner_) runner_->run(this);
}

void Thread::start() {
  std::lock_guard<std::mutex> l(shared_->lock);
  if (shared_->state != State::Created) return;
  shared_->state = State::Started;
  shared_->released = true;
  shared_->changed.notify_all();
}

bool Thread::join(int ms) {
  std::unique_lock<std::mutex> l(shared_->lock);
  if (shared_->state == State::Created) {
    // Never started: release it without running the body, then join as usual.
    shared_->state = State::Started;
    shared_->released = shared_->cancelled = true;
    shared_->changed.notify_all();
  }
  if (shared_->detached || shared_->state == State::Native) return false;
  if (shared_->state == State::Joined) return true;

  logEvent(100, "join");
  auto ended = [this] { return shared_->state >= State::Finished; };
  if (ms < 0) {
    shared_->changed.wait(l, ended);
  } else if (!shared_->changed.wait_for(l, std::chrono::milliseconds(ms), ended)) {
    logEvent(100, "timeout");
    return false;
  }
  if (shared_->state != State::Joined) {
    pthread_join(shared_->handle, nullptr);
    shared_->reaped = true;
    shared_->state = State::Joined;
  }
  logEvent(110, "joined");
  return true;
}

bool Thread::terminate(int ms) {
  if (join(ms)) return true;
  {
    std::unique_lock<std::mutex> l(shared_->lock);
    if (shared_->state == State::Finished && !shared_->detached) {
      // It ended just after the time-out.
      l.unlock();
      return join(-1);
    }
    if (shared_->state == State::Started && !shared_->detached) {
      shared_->abandoned = true;
      pthread_detach(shared_->handle);
      shared_->reaped = true;
    }
  }
  logEvent(100, "terminate", "cannot be stopped, left running detached");
  return false;
}

void Thread::detach() {
  std::unique_lock<std::mutex> l(shared_->lock);
  PLAT_ASSERT(!shared_->detached);
  shared_->detached = true;
  logEvent(100, "detach");
  const bool native = shared_->state == State::Native;
  switch (shared_->state) {
    case State::Started:
      // The body deletes the object when run returns.
      pthread_detach(shared_->handle);
      shared_->reaped = true;
      return;
    case State::Created:
      shared_->state = State::Started;
      shared_->released = shared_->cancelled = true;
      shared_->changed.notify_all();
      pthread_detach(shared_->handle);
      shared_->reaped = true;
      break;
    case State::Finished:
      pthread_join(shared_->handle, nullptr);
      shared_->reaped = true;
      shared_->state = State::Joined;
      break;
    case State::Joined:
    case State::Native:
      break;
  }
  l.unlock();
  if (!native) delete this;
}

Thread& Thread::current() {
  if (!tls.thread) {
    tls.native.reset(new Thread(NativeTag{}));
    tls.thread = tls.native.get();
  }
  return *tls.thread;
}

pid_t Thread::id() const {
  return shared_->tid;
}

Thread::State Thread::state() const {
  std::lock_guard<std::mutex> l(shared_->lock);
  return shared_->state;
}

void Thread::logEvent(int level, const char* word, const char* detail) const {
  logThreadEvent(level, word, name_.c_str(), shared_->tid, detail);
}

bool Condition::wait(int ms) {
  // Waiting releases one level only: a caller holding the lock twice would sleep holding it.
  PLAT_ASSERT_MSG(associated_.heldByCaller() == 1, "the lock is held %d times",
                  associated_.heldByCaller());
  Thread::current();
  Waiter& me = tls.waiter;
  {
    std::lock_guard<std::mutex> l(me.lock);
    me.signalled = false;
  }
  {
    std::lock_guard<std::mutex> l(lock_);
    me.next = waiters_;
    waiters_ = &me;
  }

  associated_.unlock();
  bool woken;
  {
    std::unique_lock<std::mutex> l(me.lock);
    auto signalled = [&me] { return me.signalled; };
    if (ms < 0) {
      me.wake.wait(l, signalled);
      woken = true;
    } else {
      woken = me.wake.wait_for(l, std::chrono::milliseconds(ms), signalled);
    }
  }
  associated_.lock();
  if (woken) return true;

  // Timed out. A signal that already took this waiter off the list has been spent on it, so
  // the wait reports it rather than losing the wake-up.
  std::lock_guard<std::mutex> l(lock_);
  for (Waiter** p = &waiters_; *p; p = &(*p)->next) {
    if (*p == &me) {
      *p = me.next;
      me.next = nullptr;
      return false;
    }
  }
  return true;
}

void Condition::signal(int count) {
  std::lock_guard<std::mutex> l(lock_);
  for (; count > 0 && waiters_; --count) {
    Waiter* w = waiters_;
    waiters_ = w->next;
    w->next = nullptr;
    // Notified under the waiter's lock: once it is released the waiter may return and its
    // thread end.
    std::lock_guard<std::mutex> wl(w->lock);
    w->signalled = true;
    w->wake.notify_one();
  }
}

}  // namespace plat

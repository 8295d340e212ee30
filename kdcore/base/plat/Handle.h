// The small holders of the platform core: an owned descriptor, a manual-reset event and the
// re-entrant lock with its scoped holder.

#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace plat {

// One owned file descriptor, closed on destruction. Waitable descriptors count as signalled
// while they are readable.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int fd) : fd_(fd) {}
  Handle(Handle&& other) noexcept : fd_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close() { reset(-1); }
  void reset(int fd);
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Waits until the descriptor is readable: true, or false when ms (-1: no limit) ran out.
  // Throws plat::SystemException "poll" when the wait fails.
  bool wait(int ms) const;

 private:
  int fd_ = -1;
};

// A manual-reset event: once set it stays signalled (its descriptor readable) until reset.
// set() may be called from any thread.
class Event : public Handle {
 public:
  // Throws plat::SystemException "eventfd".
  explicit Event(bool initialState = false);

  void set();
  void reset();
  bool isSet() const { return wait(0); }
};

// Every lock of the platform core is re-entrant, like the critical sections it stands for. It
// knows how often its owner holds it, because a Condition can release only one level.
class Mutex {
 public:
  void lock() {
    lock_.lock();
    enter();
  }
  bool try_lock() {
    if (!lock_.try_lock()) return false;
    enter();
    return true;
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    lock_.unlock();
  }
  // How many times the calling thread holds the lock (0 when it does not).
  int heldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id() ? depth_ : 0;
  }

 private:
  void enter() {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::recursive_mutex lock_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by lock_
};
using Lock = std::lock_guard<Mutex>;

}  // namespace plat

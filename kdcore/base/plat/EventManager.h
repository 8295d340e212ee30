// The per-thread event manager: waitable descriptors with the handler to call when one is
// signalled, and the kicker through which other threads wake a loop.
//
// A thread that runs an event loop owns one EventManager; managers nest per thread (a newer one
// hides the older until it is destroyed). One loop step takes a waiting window message, or waits
// until a message, a descriptor or the thread's next timer is due, and serves at most one
// signalled descriptor: the lowest signalled index, which then moves to the back of the table,
// so no descriptor starves the others.

#pragma once

#include <plat/Handle.h>
#include <plat/MsgQueue.h>

#include <vector>

struct pollfd;

namespace plat {

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // The descriptor was signalled; the handler must reset or consume it (it stays signalled
  // otherwise).
  virtual void processEvent(int handle) = 0;
  // The manager goes away while the handler is still registered.
  virtual void managerDestroyed() {}
};

class EventManager {
 public:
  static constexpr size_t kMaxHandles = 63;

  EventManager();
  virtual ~EventManager();
  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  // The calling thread's newest manager; throws plat::Exception "No EventManager".
  static EventManager& current();

  // With a handler: replaces the handler of a registered descriptor or appends the pair (the
  // 64th throws "Maximum number of events exceeded"). With null: removes the entry.
  void setHandler(int handle, EventHandler* handler);

  // One loop step. With msg given, takes a waiting message of the thread's message source and
  // returns true. Otherwise waits, up to timeoutMs (-1: no limit) or the thread's next timer,
  // for a message, a descriptor or the time-out, and serves one signalled descriptor. timedOut
  // is set when the caller's own time-out ran out. A message that ends the wait is taken by
  // the next call.
  bool getMessage(Msg* msg, int timeoutMs, bool* timedOut = nullptr);

  // Serves the signalled descriptors without waiting (at most one round per descriptor).
  void dispatchPending();

  // Serves the descriptor's entry when it is registered.
  bool dispatchHandle(int handle);

  size_t handleCount() const { return handles_.size(); }

 private:
  // Polls the table (and the message source when given) for timeoutMs; returns the lowest
  // signalled index, or a negative result (time-out, message, interrupted).
  int poll(MsgSource* source, int timeoutMs);
  void dispatch(size_t index);

  std::vector<int> handles_;
  std::vector<EventHandler*> handlers_;
  std::vector<pollfd> fds_;  // reused between waits
  EventManager* previous_;
};

class Kicker;

class Kickee {
 public:
  virtual ~Kickee() = default;
  virtual void kicked(Kicker* kicker) = 0;
};

// Wakes the loop of the thread that made it: kick() from any thread, kicked() runs on the
// kicker's thread. Made and destroyed on that thread.
class Kicker : public EventHandler {
 public:
  explicit Kicker(Kickee* kickee);
  ~Kicker() override;

  void kick() { event_.set(); }

  void processEvent(int handle) override;
  void managerDestroyed() override { manager_ = nullptr; }

 private:
  Kickee* kickee_;
  Event event_;
  EventManager* manager_;
};

}  // namespace plat

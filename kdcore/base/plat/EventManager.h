// The per-thread event manager: waitable descriptors with the handler to call when one is
// signalled, and the kicker through which other threads wake a loop.
//
// A thread that runs an event loop owns one EventManager; managers nest per thread (a newer one
// hides the older until it is destroyed). One loop step takes a waiting window message, or waits
// until a message, a descriptor or the thread's next timer is due, and serves at most one
// signalled descriptor: the lowest signalled index, which then moves to the back of the table,
// so no descriptor starves the others.
//
// A registration lives no longer than its handler: destroying a registered handler removes its
// entries. A descriptor closed while registered is dropped from the table, logged with its
// handler's name, and the handler is told through handleClosed.
//
// Owner thread only (checked in debug builds): a manager and its handlers belong to the thread
// that made the manager; other threads wake it with a Kicker or post to its message queue.

#pragma once

#include <plat/Handle.h>
#include <plat/MsgQueue.h>
#include <plat/OwnerThread.h>

#include <vector>

struct pollfd;

namespace plat {

class EventManager;

// A handler serves any number of descriptors of one manager at a time.
class EventHandler {
 public:
  EventHandler() = default;
  // Removes every entry of this handler from its manager.
  virtual ~EventHandler();
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  // The descriptor was signalled; the handler must reset or consume it (it stays signalled
  // otherwise).
  virtual void processEvent(int handle) = 0;
  // The manager goes away while the handler is still registered.
  virtual void managerDestroyed() {}
  // The descriptor was closed while registered; its entry is gone already.
  virtual void handleClosed(int handle) {}

  // The manager this handler has entries with, or null.
  EventManager* eventManager() const { return manager_; }

 private:
  friend class EventManager;
  EventManager* manager_ = nullptr;
  size_t entries_ = 0;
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
  // 64th throws "Maximum number of events exceeded"). With null: removes the entry. A handler
  // with entries in another manager is a fatal assertion.
  void setHandler(int handle, EventHandler* handler);
  // Removes every entry of the handler.
  void removeHandler(EventHandler* handler);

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
  // Serves entry index after a poll: a closed descriptor is dropped, a signalled one dispatched.
  void serve(size_t index);
  void dispatch(size_t index);
  void erase(size_t index);

  OwnerThread owner_;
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

  void kick() { event_.set(); }

  void processEvent(int handle) override;

 private:
  Kickee* kickee_;
  Event event_;
};

}  // namespace plat

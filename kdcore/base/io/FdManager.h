// The per-thread socket manager.
//
// Every thread that owns sockets has one FdManager. It embeds the thread's event manager and
// timer manager, watches the selected sockets through one level-triggered epoll descriptor
// registered with that event manager, and turns readiness into queued notifications that one
// delivery pass hands out: due timers first, then address changes, readable and writable
// notifications, each kind in the order the notifications arrived. A notification is never
// delivered from inside the call that caused it.
//
// The manager's table is the one record of what is selected: every selection change goes to
// the kernel as it happens, and the kernel learns of a handler only through a token that a
// later handler never reuses, so a late event can never reach a handler that is gone.
//
// Owner thread only (checked in debug builds), wake() included: other threads reach the loop
// through a plat::Kicker or the thread's message queue.

#pragma once

#include <io/FdHandler.h>
#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/OwnerThread.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

struct epoll_event;

namespace io {

class FdManager : public plat::Timer::Callback, public plat::EventHandler {
 public:
  // Installs itself, with its timer and event managers, as the thread's managers; nested
  // allows a second one on a thread (used by loops that run inside another).
  explicit FdManager(bool nested = false);
  // Tells every registered handler, newest first, after unregistering it.
  ~FdManager() override;
  FdManager(const FdManager&) = delete;
  FdManager& operator=(const FdManager&) = delete;

  // The calling thread's manager, or null.
  static FdManager* current();

  // add inserts the handler (a handler of another manager is a fatal assertion); remove also
  // deselects its socket and drops its queued notifications, so a removed handler is never
  // called again, not even later in the same pass. A handler's destruction removes it too.
  void registerHandler(FdHandler* handler, bool add);

  // Drops queued notifications that are no longer wanted, then selects the events on the
  // handler's socket, e.g. setEvents(h, FdEvents::Read | FdEvents::Write). The handler must be
  // registered; FdEvents::None deselects. Throws plat::SystemException "epoll_ctl".
  void setEvents(FdHandler* handler, FdEvents events);

  // Queue a notification for the next delivery pass and wake the loop; the handler must be
  // registered.
  void queueReadable(FdHandler* handler);
  void queueWritable(FdHandler* handler);
  void queueAddressChange(FdHandler* handler);
  // Drops a queued writable notification.
  void dropWritable(FdHandler* handler);
  // Ends the loop's current wait at once. Owner thread only.
  void wake();

  // One delivery pass. Public for loops other than the main one.
  void processPending();
  // Whether a delivery pass is under way.
  bool inPass() const { return passDepth_ > 0; }
  // The handler (registered) keeps work for the end of the pass under way, such as datagrams
  // that leave together: it is told through fdPassEnded once the pass ends, or before a pass
  // or a wait nested in it begins, so that nothing it holds waits on a loop. A handler removed
  // before then is not told.
  void tellWhenPassEnds(FdHandler* handler);

  // One step of the thread's loop: the event manager's step, then a delivery pass. Returns
  // whether a window message was taken into msg.
  bool getMessage(plat::Msg* msg, int timeoutMs, bool* timedOut = nullptr);

  // Closes the socket of every registered handler but the given one (they stay registered).
  void closeAllExcept(int socket);

  size_t handlerCount() const { return handlerCount_; }

  plat::EventManager& eventManager() { return events_; }
  plat::TimerManager& timerManager() { return timers_; }

  bool timerFired(plat::Timer* timer) override;
  void processEvent(int handle) override;

 private:
  friend class FdHandler;

  enum Kind { kAddressChange, kReadable, kWritable, kKinds };
  // Notifications of one kind in arrival order: those queued for the next pass, and those of
  // the pass under way (delivered from next on; removed ones are nulled).
  struct Queue {
    std::vector<FdHandler*> pending, now;
    size_t next = 0;
  };
  static constexpr uint8_t pendingBit(Kind kind) { return uint8_t(1u << (2 * kind)); }
  static constexpr uint8_t nowBit(Kind kind) { return uint8_t(2u << (2 * kind)); }

  static thread_local FdManager* current_;

  void queue(Kind kind, FdHandler* handler);
  // Without the wake: for notifications that the pass after this loop step delivers anyway.
  void enqueue(Kind kind, FdHandler* handler);
  void drop(Kind kind, FdHandler* handler);
  void deliver(Kind kind, void (FdHandler::*notify)());
  void checkRegistered(FdHandler* handler, const char* operation) const;
  void endPass();
  void unregister(FdHandler* handler);

  // The platform side: selects the events on the handler's socket; None deselects.
  void select(FdHandler* handler, FdEvents events);
  // Forgets the handler's selection without telling the kernel.
  void forgetSelection(FdHandler* handler);

  plat::OwnerThread owner_;
  plat::TimerManager timers_;
  plat::Timer wakeTimer_;
  FdManager* previous_;
  plat::EventManager events_;
  plat::Handle epoll_;

  // Registered handlers by slot; a slot's generation changes each time it is freed, and the
  // epoll token of a selection is its slot and generation.
  std::vector<FdHandler*> slots_;
  std::vector<uint32_t> generations_;
  std::vector<uint32_t> freeSlots_;
  size_t handlerCount_ = 0;

  std::unordered_map<int, FdHandler*> selectedFds_;
  Queue queues_[kKinds];
  // Handlers to tell when the pass ends; removed ones are nulled.
  std::vector<FdHandler*> passEnd_;
  int passDepth_ = 0;
  std::vector<epoll_event> ready_;
};

}  // namespace io

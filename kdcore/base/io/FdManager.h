// The per-thread socket manager.
//
// Every thread that owns sockets has one FdManager. It embeds the thread's event manager and
// timer manager, watches the selected sockets through one level-triggered epoll descriptor
// registered with that event manager, and turns readiness into queued notifications that one
// delivery pass hands out: due timers first, then address changes, readable and writable
// notifications. A notification is never delivered from inside the call that caused it.

#pragma once

#include <io/FdHandler.h>
#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <vector>

struct epoll_event;

namespace io {

class FdManager : public plat::Timer::Callback, public plat::EventHandler {
 public:
  // Installs itself, with its timer and event managers, as the thread's managers; nested
  // allows a second one on a thread (used by loops that run inside another).
  explicit FdManager(bool nested = false);
  ~FdManager() override;
  FdManager(const FdManager&) = delete;
  FdManager& operator=(const FdManager&) = delete;

  // The calling thread's manager, or null.
  static FdManager* current();

  // add inserts the handler; remove also drops its queued notifications, so a removed handler
  // is never called again, not even later in the same pass.
  void registerHandler(FdHandler* handler, bool add);

  // Drops queued notifications that are no longer wanted, then selects the socket's events.
  // Address-change notification has no system source here yet; the flag only keeps queued
  // address-change notifications.
  void setEvents(FdHandler* handler, bool read, bool write, bool except, bool accept,
                 bool addressChange);

  // Queue a notification for the next delivery pass and wake the loop.
  void queueReadable(FdHandler* handler);
  void queueWritable(FdHandler* handler);
  void queueAddressChange(FdHandler* handler);
  // Drops a queued writable notification.
  void dropWritable(FdHandler* handler);
  // Ends the loop's current wait at once.
  void wake();

  // One delivery pass. Public for loops other than the main one.
  void processPending();

  // One step of the thread's loop: the event manager's step, then a delivery pass. Returns
  // whether a window message was taken into msg.
  bool getMessage(plat::Msg* msg, int timeoutMs, bool* timedOut = nullptr);

  // Closes the socket of every registered handler but the given one (they stay registered).
  void closeAllExcept(int socket);

  plat::EventManager& eventManager() { return events_; }
  plat::TimerManager& timerManager() { return timers_; }

  bool timerFired(plat::Timer* timer) override;
  void processEvent(int handle) override;

 protected:
  virtual void selectEvents(FdHandler* handler, bool read, bool write, bool except, bool accept,
                            bool addressChange);
  virtual void clearEvents(int socket);

 private:
  // Sorted sets of handler pointers.
  using HandlerSet = std::vector<FdHandler*>;
  struct Selection {
    FdHandler* handler;
    uint32_t events;  // epoll events asked for
  };

  static thread_local FdManager* current_;

  static bool insertHandler(HandlerSet& set, FdHandler* handler);
  static bool eraseHandler(HandlerSet& set, FdHandler* handler);
  static bool hasHandler(const HandlerSet& set, FdHandler* handler);

  static void deliver(HandlerSet& pending, HandlerSet& now, void (FdHandler::*notify)());
  Selection* findSelection(FdHandler* handler);

  plat::TimerManager timers_;
  plat::Timer wakeTimer_;
  FdManager* previous_;
  plat::EventManager events_;
  plat::Handle epoll_;

  HandlerSet handlers_;
  HandlerSet readablePending_, writablePending_, addressChangePending_;
  HandlerSet readableNow_, writableNow_, addressChangeNow_;
  std::vector<Selection> selected_;  // sorted by handler
  std::vector<epoll_event> ready_;
};

}  // namespace io

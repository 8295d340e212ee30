// The thread's window messages.
//
// A thread's event loop takes window messages from its message source, which the event manager
// folds into its wait. Without a display the source is the thread's headless MsgQueue: a queue
// that any thread may post to, readable through an event while it holds messages. A UI back-end
// installs its own source (the GLib main context, say) through the same interface.

#pragma once

#include <plat/Handle.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct pollfd;

namespace plat {

class MsgTarget;

struct Msg {
  static constexpr unsigned kQuit = 0x0012;  // wParam carries the exit code
  static constexpr unsigned kUser = 0x0400;  // first message number free for components

  unsigned message = 0;
  intptr_t wParam = 0;
  intptr_t lParam = 0;
  MsgTarget* target = nullptr;  // receives the message when it is dispatched; may be null
  uintptr_t window = 0;         // the window a window message is for (0: none)
};

// The receiver of dispatched messages (what a window procedure is to a window).
class MsgTarget {
 public:
  virtual ~MsgTarget() = default;
  virtual void handleMsg(const Msg& msg) = 0;
};

class MsgSource {
 public:
  virtual ~MsgSource() = default;

  // Removes the next waiting message into msg; false when none waits.
  virtual bool takeMessage(Msg* msg) = 0;
  // Adds the descriptors that signal new messages to a wait and may shorten its time-out
  // (milliseconds, -1 for none).
  virtual void prepareWait(std::vector<pollfd>& fds, int* timeoutMs) = 0;
  // Sees the results of the descriptors it added, fds[first..].
  virtual void checkWait(const std::vector<pollfd>& fds, size_t first) {}
  virtual void translateMessage(const Msg& msg) {}
  // Hands the message to its target.
  virtual void dispatchMessage(const Msg& msg);

  // The calling thread's source: the installed one, else the thread's headless queue.
  static MsgSource& current();
  // Installs a source for the calling thread (null: back to the headless queue); not owned.
  static void install(MsgSource* source);
};

class MsgQueue : public MsgSource {
 public:
  // The calling thread's queue, made on first use. Other threads keep the pointer to post.
  static std::shared_ptr<MsgQueue> forThread();

  MsgQueue();

  // Any thread.
  void post(const Msg& msg);
  void postQuit(int exitCode);

  bool takeMessage(Msg* msg) override;
  void prepareWait(std::vector<pollfd>& fds, int* timeoutMs) override;

 private:
  std::mutex lock_;
  std::deque<Msg> msgs_;
  Event waiting_;  // set while msgs_ is not empty
};

}  // namespace plat

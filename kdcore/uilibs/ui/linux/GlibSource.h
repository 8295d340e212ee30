// The GLib main context folded into the thread's loop.
//
// Installed as the thread's message source, it adds GLib's descriptors to the event manager's
// wait and shortens the wait to GLib's next time-out (g_main_context_prepare and query right
// before the wait, check right after it, on the same poll results), and hands the loop one
// message per round of GLib work, whose dispatch is g_main_context_dispatch: GDK's events, GTK's
// redraws and every GLib time-out run there, between the loop's own descriptors and timers. So
// a modal loop of ours, which pumps the thread's loop one turn at a time, keeps GTK, sockets and
// timers alike running; and a GTK loop nested inside a dispatch (a drag, say) keeps GLib running
// while our descriptors wait for its end.
//
// GLib's descriptors join the event manager's poll through this source rather than the socket
// manager's epoll set: GLib's check needs the results of the very poll that its prepare set up,
// which the socket manager's delivery pass (after the event step) cannot give.
//
// Messages posted to the thread's headless queue (os::postMessage, quit messages) still come
// first. When a busy descriptor keeps the loop from waiting, GLib is polled without waiting every
// other turn, so it never starves.
//
// Owner thread only; it holds the default main context for its life.
#pragma once

#include <plat/MsgQueue.h>

#include <memory>
#include <vector>

struct _GMainContext;
struct _GPollFD;

namespace ui {

class GlibSource : public plat::MsgSource, private plat::MsgTarget {
 public:
  // The message that carries one round of GLib work (a registered-message number).
  static constexpr unsigned kDispatch = 0xC0DE;

  GlibSource();
  ~GlibSource() override;
  GlibSource(const GlibSource&) = delete;
  GlibSource& operator=(const GlibSource&) = delete;

  bool takeMessage(plat::Msg* msg) override;
  void prepareWait(std::vector<pollfd>& fds, int* timeoutMs) override;
  void checkWait(const std::vector<pollfd>& fds, size_t first) override;

 private:
  void handleMsg(const plat::Msg& msg) override;
  // prepare and query into fds_; returns GLib's time-out (-1: none).
  int prepare();
  void check();
  void pollWithoutWaiting();

  _GMainContext* context_;
  std::shared_ptr<plat::MsgQueue> queue_;
  std::vector<pollfd> fds_;  // GLib's, as query filled them (GPollFD has pollfd's layout)
  int count_ = 0;
  int priority_ = 0;
  bool prepared_ = false;
  bool ready_ = false;  // checked: a dispatch is due
  size_t firstFd_ = 0;  // where GLib's descriptors start in the wait's array
  int turnsSinceCheck_ = 0;
};

}  // namespace ui

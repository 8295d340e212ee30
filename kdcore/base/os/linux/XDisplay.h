// A connection to the X server, and the trap that turns the X errors of a stretch of requests
// into a result instead of Xlib's default handler (which ends the process).
//
// A connection the server closed (it ended, or the session went) does not end the process
// either: the connection is marked lost so that its owner can wind down; XConnectionWatch tells
// an owner at once. Its owner makes no more requests on it: Xlib builds a request on a dead
// connection in a buffer it may no longer have (it crashes at once when the loss was found by
// a direct xcb call, such as a grab, and otherwise once its buffer fills), while closing it is
// safe.
//
// A connection belongs to the thread that uses it; the desktop's grabbers, injectors and windows
// each open their own. Xlib's headers stay out of this header so that their macros (None, Bool,
// Status) do not leak into portable code.
#pragma once

#include <plat/EventManager.h>
#include <plat/Exception.h>

#include <atomic>

#include <string>
#include <vector>

struct _XDisplay;
struct xcb_connection_t;

namespace os {

class XDisplay {
 public:
  // Null or empty: $DISPLAY. Throws plat::Exception "Cannot open display %s".
  explicit XDisplay(const char* name = nullptr);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  _XDisplay* get() const { return dpy_; }
  xcb_connection_t* xcb() const;
  unsigned long root() const;
  int screen() const;
  // The connection's descriptor, for waiting on events.
  int fd() const;
  // XSync: every request made so far has been handled by the server.
  void sync() const;
  // The items of a property of the root window (32-bit items as longs, as Xlib gives them);
  // empty when it is absent or of another type or format.
  std::vector<long> rootCardinals(const char* name) const;
  std::string rootString(const char* name) const;
  // The server closed the connection, as Xlib or a direct xcb call found.
  bool lost() const;
  // Whether the server has RandR 1.5's monitor list (XRRGetMonitors); asked once.
  bool hasRandrMonitors() const;

 private:
  friend void connectionLost(_XDisplay*, void*);
  _XDisplay* dpy_;
  std::atomic<bool> lost_{false};
  mutable int randrMonitors_ = -1;  // unknown yet
};

// Watches a connection used on the calling thread (which has an event manager) for the server
// closing it, and reads off the events and errors that arrive on it meanwhile.
class XConnectionWatch : public plat::EventHandler {
 public:
  class Callback {
   public:
    virtual void xConnectionLost() = 0;

   protected:
    virtual ~Callback() = default;
  };

  XConnectionWatch(const XDisplay& dpy, Callback* callback);

  void processEvent(int fd) override;

 private:
  const XDisplay& dpy_;
  Callback* callback_;
};

// While it lives, X errors of this thread's requests are recorded here rather than reported by
// Xlib. Traps nest; the innermost one records.
class XErrorTrap {
 public:
  explicit XErrorTrap(const XDisplay& dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has handled every request; the first error code since construction
  // or the last reset, 0 when none.
  int sync();
  void reset() { error_ = 0; }
  int error() const { return error_; }

 private:
  friend int handleXError(_XDisplay*, void*);
  const XDisplay& dpy_;
  XErrorTrap* outer_;
  int error_ = 0;
};

// An X request that failed: the message names it and the X error code.
class XException : public plat::Exception {
 public:
  XException(const char* what, int code) noexcept;
  int errorCode;
};

}  // namespace os

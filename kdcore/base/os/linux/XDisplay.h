// A connection to the X server, and the trap that turns the X errors of a stretch of requests
// into a result instead of Xlib's default handler (which ends the process).
//
// A connection belongs to the thread that uses it; the desktop's grabbers, injectors and windows
// each open their own. Xlib's headers stay out of this header so that their macros (None, Bool,
// Status) do not leak into portable code.
#pragma once

#include <plat/Exception.h>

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

 private:
  _XDisplay* dpy_;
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

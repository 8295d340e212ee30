// Desktops: which desktop a thread reads the screen of, injects input into and creates windows
// on. An X display has one desktop, "Default", that always has input: opening it by that name,
// the input desktop and a thread's desktop give the same desktop, moving a thread onto it
// changes nothing, and no switch is ever reported. Other names do not exist.
#pragma once

#include <plat/String.h>

namespace os {

class Desktop {
 public:
  static constexpr const char* defaultName = "Default";

  // Throws plat::SystemException "Failed to open desktop" for any other name.
  explicit Desktop(const char* name);
  virtual ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Null for a desktop that could not be opened.
  const char* getName() const { return name_.c_str(); }
  // Moves the calling thread onto this desktop; nothing to do when it is already there.
  // Throws "Desktop already selected" when a move is remembered.
  void setThreadDesktop();
  // Throws "Desktop not selected" without a remembered move.
  void revertThreadDesktop();

  // Two desktops are the same when their names are equal, or both null.
  bool sameAs(const Desktop& other) const;

 protected:
  Desktop() = default;
  plat::String name_;
  plat::String previous_;  // the thread's desktop before a move; null when none is remembered
};

// The desktop that receives input.
class InputDesktop : public Desktop {
 public:
  explicit InputDesktop(bool tolerant = true);
};

// The calling thread's desktop.
class ThreadDesktop : public Desktop {
 public:
  ThreadDesktop();
};

class DesktopSwitchCallback {
 public:
  virtual ~DesktopSwitchCallback() = default;
  virtual void desktopSwitched() = 0;
};

// Reports switches of the input desktop; with one desktop there are none.
class DesktopSwitchMonitor {
 public:
  explicit DesktopSwitchMonitor(DesktopSwitchCallback* callback) : callback_(callback) {}

 private:
  [[maybe_unused]] DesktopSwitchCallback* callback_;
};

}  // namespace os

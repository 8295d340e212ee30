// Keeping the user's own keyboard and mouse from reaching the desktop while a technician works
// in privacy mode. The blocking itself is done by a small library of this program, loaded from
// the program's folder by its absolute path (never through a search path) with one entry point,
// WM_Hooks_EnableRealInputs(keyboard, mouse): (0, 0) blocks and answers nonzero on success,
// (1, 1) lets input through again; both calls come from one thread. Input the agent injects
// for the viewer keeps working.
//
// LocalInputBlocker blocks for as long as it exists, from a thread of its own
// ("LocalInputBlockerThread"); destroying it unblocks. Made and destroyed on the agent's main
// thread.
#pragma once

#include <plat/String.h>
#include <plat/Threading.h>

#include <memory>

namespace svr {

// The file name of the blocking library beside the program.
inline constexpr char kWmHooksLibrary[] = "libwm_hooks.so";
// Its absolute path, worked out once per process.
const char* wmHooksLibraryPath();

// The loaded blocking library while input is blocked; nothing otherwise. Used on one thread.
class WMBlockInput {
 public:
  // library: the blocking library's absolute path; null: wmHooksLibraryPath().
  explicit WMBlockInput(const char* library = nullptr);
  // Unblocks when blocked.
  ~WMBlockInput();
  WMBlockInput(const WMBlockInput&) = delete;
  WMBlockInput& operator=(const WMBlockInput&) = delete;

  // True when input is now as asked. A failed block (a missing library or entry point, a
  // relative path, the library's refusal) leaves input usable and answers false.
  bool setBlocked(bool block);
  bool blocked() const { return module_ != nullptr; }

 private:
  using EnableFn = int (*)(int, int);
  void unload();

  plat::String library_;
  void* module_ = nullptr;
  EnableFn enable_ = nullptr;
};

class LocalInputBlocker {
 public:
  // library: see WMBlockInput. Throws plat::SystemException when the stop event cannot be made.
  explicit LocalInputBlocker(const char* library = nullptr);
  // Waits up to 5000 ms for the thread to unblock and end; a thread that does not is left to
  // finish on its own.
  ~LocalInputBlocker();
  LocalInputBlocker(const LocalInputBlocker&) = delete;
  LocalInputBlocker& operator=(const LocalInputBlocker&) = delete;

 private:
  // The blocking thread's part; shared with the thread, so that a thread left running never
  // outlives what it uses.
  class Body;
  std::shared_ptr<Body> body_;
  plat::Thread thread_;
};

}  // namespace svr

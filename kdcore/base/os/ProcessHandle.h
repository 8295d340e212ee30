// Child processes: the owned handle of one started child, and a monitor that reports its end
// on the thread's loop.
//
// A child is held by its process id and a process descriptor (pidfd), which the event manager
// watches like any other descriptor: it becomes readable when the child ends. The handle reaps
// the child, so no zombie is left behind; a child it gives up while it runs goes to the
// process's reaper thread, which collects it once it ends, and its owner never waits for it. A
// child killed by a signal reports 128 + the signal; one that crashed (a signal this handle did
// not send) is logged and noted for the tests (plat/ChildEnd.h), by whichever reaps it.

#pragma once

#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/String.h>

#include <sys/types.h>

namespace os {

class ProcessHandle {
 public:
  ProcessHandle() = default;
  // Adopts a child of this process; its descriptor is opened here (SystemException
  // "pidfd_open").
  explicit ProcessHandle(pid_t pid);
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  // Collects a child that ended (a non-zero exit code is logged); one that still runs is given
  // up as close() does, never waited for.
  ~ProcessHandle();

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Readable once the child ended; -1 without a child.
  int fd() const { return pidfd_.fd(); }

  // Waits up to ms (-1: no limit) for the child. False without a child or on time-out; true
  // once it ended: the exit code is stored, a non-zero one logged with name ("<unknown>" when
  // null), and the handle gives the child up. Throws SystemException "WaitForSingleObject".
  bool wait(int* exitCode, int ms, const char* name = nullptr);
  // Gives the child up without waiting; the reaper thread collects it once it ended.
  void close();
  // Sends a signal to the child still held; SystemException "TerminateProcess".
  void kill(int signal);

 private:
  void release() noexcept;

  pid_t pid_ = -1;
  plat::Handle pidfd_;
  int sentSignal_ = 0;  // the last signal kill() sent: an end by it is no crash
};

class ProcessMonitor : public plat::EventHandler {
 public:
  class Callback {
   public:
    virtual void processExited(ProcessMonitor* monitor, int exitCode) = 0;
    virtual ~Callback() = default;
  };

  // Takes the handle and watches it with the calling thread's event manager ("No
  // EventManager").
  ProcessMonitor(ProcessHandle handle, Callback* callback, const char* name);
  // Stops watching; a child still running is given up, not waited for.
  ~ProcessMonitor() override;

  // Kills the child (SIGKILL: it cannot refuse), then waits for it; the exit code is not
  // reported. Failures are logged.
  void terminate(int exitCode);

  pid_t pid() const { return handle_.pid(); }
  const char* name() const { return name_.c_str(); }

  void processEvent(int handle) override;

 private:
  ProcessHandle handle_;
  Callback* callback_;
  plat::String name_;
};

}  // namespace os

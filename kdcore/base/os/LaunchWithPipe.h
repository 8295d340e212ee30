// Starting a child and getting back a private, authenticated connection to it.
//
// The parent makes a fresh named pipe that only the child's account may open, puts the
// SHA-256 of a 32-byte random nonce (and, for a child of its own account or an elevated one,
// its own account) on the child's command line, starts the child, waits up to 5000 ms (the
// configuration's connectTimeoutMs) for it to connect and then writes the nonce as the
// connection's first bytes. The child checks the parent's account and the nonce
// (LaunchedProcessPipe); the parent learns of a failed check only as a connection that ends.
// Log sources "LaunchWithNamedPipe", "LaunchPipeListener".

#pragma once

#include <os/LaunchProcess.h>
#include <os/NamedPipe.h>

#include <io/Io.h>
#include <plat/Exception.h>
#include <plat/TimerManager.h>

#include <memory>

namespace rdr {
class OutStream;
}  // namespace rdr

namespace os {

class LaunchWithPipeCallback {
 public:
  // The connection to the child; null when the launch was cancelled or the child did not
  // connect in time.
  virtual void launched(io::IoPtr io) = 0;
  virtual ~LaunchWithPipeCallback() = default;
};

class LaunchFailed : public plat::Exception {
 public:
  using plat::Exception::Exception;
  LaunchFailed(const char* fmt, const char* arg);
};

class ElevateCancelled : public plat::Exception {
 public:
  ElevateCancelled();
};

// The account named for an elevation is not an administrator.
class ElevateNotAdmin : public plat::Exception {
 public:
  ElevateNotAdmin();
};

// One pipe, one nonce, one expected child. Extends the configuration's arguments with the
// launch options and the pipe's name (trailing arguments after it).
class LaunchPipeListener : public io::IoAcceptor {
 public:
  static constexpr int kNonceLength = 32;

  // callback null: synchronous use with waitForConnection.
  LaunchPipeListener(LaunchProcess::Config* config, LaunchWithPipeCallback* callback);
  ~LaunchPipeListener() override;

  // LaunchFailed "Launch failed: timed out waiting for %s" when no child came within ms.
  io::IoPtr waitForConnection(int ms);
  void accept(io::Io* io) override;

  const char* pipeName() const { return listener_->name(); }

 private:
  void sendNonce(io::Io* io);

  LaunchProcess::Config* config_;
  LaunchWithPipeCallback* callback_;
  std::unique_ptr<NamedPipeListener> listener_;
  unsigned char nonce_[kNonceLength];
};

// The engine: one launch at a time, reported once.
class LaunchWithNamedPipe : public plat::Timer::Callback, public LaunchWithPipeCallback {
 public:
  explicit LaunchWithNamedPipe(LaunchProcess::Config* config);
  ~LaunchWithNamedPipe() override;

  // False when the elevation was declined.
  bool startLaunch(bool async);
  io::IoPtr launch();
  // The callback runs later on this thread's loop, never inside this call.
  void launchAsync(LaunchWithPipeCallback* callback);

  void launched(io::IoPtr io) override;
  bool timerFired(plat::Timer* timer) override;

 private:
  LaunchProcess::Config* config_;
  LaunchWithPipeCallback* callback_ = nullptr;
  std::unique_ptr<LaunchPipeListener> lpl_;
  io::IoPtr io_;
  plat::Timer timer_;
};

// How long a supervisor that launches the same child again and again waits for it to connect:
// the usual 5 s first, doubled after each launch that did not connect, up to maxMs, and back to
// 5 s once one connects. On a machine too loaded to start the child within 5 s a fixed wait
// would end and relaunch it forever.
class LaunchPatience {
 public:
  explicit LaunchPatience(int maxMs) : maxMs_(maxMs) {}
  int waitMs() const { return waitMs_; }
  void missed() { waitMs_ = waitMs_ * 2 < maxMs_ ? waitMs_ * 2 : maxMs_; }
  void connected() { waitMs_ = LaunchProcess::Config().connectTimeoutMs; }

 private:
  int maxMs_;
  int waitMs_ = LaunchProcess::Config().connectTimeoutMs;
};

// Counts the launches in a row that the system refused for good: the same arguments and
// environment are refused again ("Argument list too long"), so retrying them is a loop that
// shows no one anything. Other failures (no session yet, a child that did not connect) pass
// and are retried as before.
class LaunchRefusals {
 public:
  static constexpr int kGiveUpAfter = 3;
  // True when e is such a refusal and the last kGiveUpAfter launches all ended with it.
  bool giveUp(const plat::Exception& e);
  // A launch got past the system.
  void launched() { count_ = 0; }

 private:
  int count_ = 0;
};

class LaunchWithPipe {
 public:
  // Copies the configuration; releasing a launcher never waits for its child (dl 0 becomes 1).
  explicit LaunchWithPipe(const LaunchProcess::Config& config);
  virtual ~LaunchWithPipe();

  // Blocks until the child connected and has the nonce (at most connectTimeoutMs after its start).
  // Throws ElevateCancelled, LaunchFailed or the launcher's exceptions.
  io::IoPtr launch();
  void launchAsync(LaunchWithPipeCallback* callback);

  // launch, then everything the child writes until it closes; with stripNewline one final
  // "\n" is dropped.
  plat::String runAndReadOutput(bool stripNewline);
  void readAllOutput(rdr::OutStream& out);
  // launch, write the bytes, drain what the child writes, close.
  void runWithInput(const void* data, int len);

  const LaunchProcess::Config& config() const { return config_; }

 private:
  LaunchProcess::Config config_;
  LaunchWithNamedPipe engine_;
};

}  // namespace os

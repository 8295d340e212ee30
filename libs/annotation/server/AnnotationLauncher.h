// Starts the annotator process as the desktop's user through the server core's user helper,
// and keeps the channel to it ("Annotator"); the annotator's log lines arrive at the source
// "Annotator". Without a user at the console, or after a launch that failed once a launch had
// succeeded, it tries again every 5 s. Main thread only.
#pragma once

#include <score/UserHelper.h>

#include <io/MsgIpc.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>
#include <vector>

namespace annotation {

class AnnotationLauncher : public score::UserHelperCallback,
                           public plat::Timer::Callback,
                           public io::MsgIpc::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // channel() is the new annotator's.
    virtual void launched() = 0;
    virtual score::UserHelper* getUserHelper() = 0;
  };

  static constexpr int kRetryMs = 5000;

  // The annotator's argument list, set by the application; empty: this program, "-annotator".
  static std::vector<plat::String>& annotatorCommand();

  explicit AnnotationLauncher(Callback* owner);
  ~AnnotationLauncher() override;

  // delayMs 0: now. A failure to start is passed on after it has been handled.
  void launch(int delayMs);
  // The user helper drops what it does for this launcher.
  void cancel();
  io::MsgIpc* channel() const { return channel_.get(); }
  // Ends the annotator: its channel closes.
  void closeChannel();

  void launched(score::UserHelper* helper, io::IoPtr io) override;
  void launchFailed(score::UserHelper* helper, const plat::Exception& e) override;
  bool timerFired(plat::Timer* timer) override;
  void msgIpcClosed(io::MsgIpc& ipc) override;

 private:
  void dropChannel();

  Callback* owner_;
  std::unique_ptr<io::MsgIpc> channel_;
  // A channel that closed is deleted from the loop, not from inside its own call.
  std::unique_ptr<io::MsgIpc> closed_;
  plat::Timer timer_{this};
  plat::Timer reaper_{this};
  bool retry_ = false;
};

}  // namespace annotation

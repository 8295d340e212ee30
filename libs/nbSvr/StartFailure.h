// A start that fails shows why in a message box and waits for the person. While that box is up,
// a second start that fails the same way hands over to it, as a second start hands over to a
// running program: the box comes to the front and no second one stacks on it. A start that
// fails otherwise shows its own box.
//
// The box's process listens on a pipe of its user and application ("StartFailure"); a later
// failed start sends its text there and hears whether it is the same.
//
// Main thread only.
#pragma once

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <os/NamedPipe.h>
#include <plat/NonCopyable.h>
#include <plat/String.h>

#include <memory>
#include <vector>

namespace nbSvr {

class StartFailureListener : private io::IoAcceptor,
                             private io::MsgIpc::Reader,
                             private io::MsgIpc::Callback,
                             public plat::NonCopyable {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // A later start failed with the same text.
    virtual void failedAgain() = 0;
  };

  // Listens on this thread's loop for as long as it lives. Throws plat::Exception when the pipe
  // answers already (another failed start listens) or cannot be made.
  StartFailureListener(const char* text, Callback* callback);
  ~StartFailureListener() override;

 private:
  void accept(io::Io* io) override;
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void msgIpcClosed(io::MsgIpc&) override {}

  const plat::String text_;
  Callback* const callback_;
  std::vector<std::unique_ptr<io::MsgIpc>> callers_;
  os::NamedPipeListener listener_;
};

// A later failed start's side: true when a start that failed with the same text shows its box,
// which came to the front. Waits at most timeoutMs for the answer; false on any failure.
bool handOverStartFailure(const char* text, int timeoutMs = 5000);

}  // namespace nbSvr

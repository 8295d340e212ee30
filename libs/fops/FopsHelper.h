// The "-fopshelper" process: one per viewer connection that uses file operations, started by
// the server as the desktop user. It serves the request protocol over its channel
// "filetransfer": each "fops" message carries one protocol message (what follows it in the same
// "fops" message is skipped), and each message the protocol writes leaves as one "fops" message.

#pragma once

#include <fops/LocalFileServer.h>

#include <io/MsgIpc.h>

#include <memory>

namespace fops {

class SFopsMgrViaIpc : public io::MsgIpc::Reader,
                       public FopsProto::Writer,
                       public LocalFileServer::Callback {
 public:
  // The root is FopsDir unless given (tests).
  explicit SFopsMgrViaIpc(io::MsgIpc* ipc, std::unique_ptr<LocalFsRoot> root = nullptr);
  ~SFopsMgrViaIpc() override;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  rdr::OutStream& startMsg(const char* type) override;
  void endMsg() override;
  void sessionNotify(uint8_t started) override;

 private:
  io::MsgIpc* ipc_;
  rdr::FramedOutStream* out_ = nullptr;
  bool requestDone_ = false;  // the protocol message of the current "fops" message is done
  LocalFileServer server_;
};

// args: what follows "-fopshelper": the launch pipe's options and name, then parameters.
// Returns the process's exit code.
int fopsHelperMain(char** args);

}  // namespace fops

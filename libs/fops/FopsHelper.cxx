/*
 * Runs the file-operations helper process. fopsHelperMain connects to the server's launch pipe,
 * wraps it in a message channel and runs the loop until the channel closes. SFopsMgrViaIpc sits
 * between that channel and a LocalFileServer. Each incoming "fops" body goes to the server's
 * protocol. Each message the protocol starts is opened as a new "fops" message with its type
 * written first, and endMsg closes it. Session start and end travel separately as
 * "fopsNotification".
 */
#include <fops/FopsHelper.h>

#include <fops/FopsTexts.h>

#include <io/LogDestIpc.h>
#include <os/AppLoop.h>
#include <os/LaunchedProcessPipe.h>
#include <plat/Configuration.h>
#include <plat/ConsoleOutput.h>
#include <plat/Exception.h>
#include <plat/Translate.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <unistd.h>

#include <cstdio>

namespace fops {

namespace {

plat::LogSrc& vlog = logs::fopsHelper;

// The process's side of its channel.
class FopsHelper : public io::MsgIpc::Callback {
 public:
  // Closing the channel ends the loop with exit code 1, so the process stops once the server side
  // goes away.
  void msgIpcClosed(io::MsgIpc&) override { os::AppLoop::quit(1); }
  void msgIpcError(io::MsgIpc&, const plat::Exception& e) override {
    // A read error is only logged and flushed at once; the loop keeps running until the channel
    // closes.
    vlog.error("Read exception: %s", plat::ExceptionText(e).c_str());
    plat::LogDestIpc::instance().flush();
  }
};

}  // namespace

SFopsMgrViaIpc::SFopsMgrViaIpc(io::MsgIpc* ipc, std::unique_ptr<LocalFsRoot> root)
    : ipc_(ipc), server_(this, this, std::move(root)) {
  ipc_->addReader("fops", this);
}

SFopsMgrViaIpc::~SFopsMgrViaIpc() = default;

bool SFopsMgrViaIpc::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  // One request per message: the viewer's carrier message holds one, and bytes behind it are
  // not run as more requests.
  if (!requestDone_) {
    if (!server_.proto().processMsg(body)) return false;
    // This is set before the trailing check, so a call repeated while waiting for the next frame's
    // header skips straight to that check.
    requestDone_ = true;
  }
  // May wait for the next frame's header; the call then comes again to this point.
  const bool trailing = !server_.proto().lastMsgSkipped() && !body.atEnd();
  // This is reset for the next "fops" message, whether or not anything followed.
  requestDone_ = false;
  if (trailing)
    vlog.info("Ignoring what follows the %s message: one request per message",
              server_.proto().lastType());
  return true;
}

rdr::OutStream& SFopsMgrViaIpc::startMsg(const char* type) {
  // out_ keeps the frame open between startMsg and endMsg. Once it is cleared, a further endMsg
  // does nothing.
  out_ = &ipc_->writeMsg("fops");
  out_->writeShortString(type);
  return *out_;
}

void SFopsMgrViaIpc::endMsg() {
  if (out_) out_->endMsg(true);
  out_ = nullptr;
}

void SFopsMgrViaIpc::sessionNotify(uint8_t started) {
  // This uses the same layout as writeHelperNotification: one byte, 1 for started and 0 for ended,
  // in its own message.
  rdr::FramedOutStream& out = ipc_->writeMsg("fopsNotification");
  out.writeU8(started);
  out.endMsg(true);
}

int fopsHelperMain(char** args) {
  // Started by the server only, with its launch pipe's name.
  if (!args[0]) throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
  plat::LogDestIpc& logDest = plat::LogDestIpc::instance();
  plat::Configuration::global()->setParameter("Log", "*:ipc:200", plat::kPriorityDefault);
  os::AppLoop loop;
  char** cursor = args;
  io::IoPtr pipe;
  try {
    // connect moves cursor past the pipe's options and name, so setFromArgs below sees only the
    // parameters.
    pipe = os::LaunchedProcessPipe().connect(cursor, 0);
  } catch (const plat::Exception& e) {
    // No channel exists yet, so the error can only go to stderr.
    plat::consoleFprintf(stderr, "Error contacting server: %s\n", plat::ExceptionText(e).c_str());
    return 1;
  }
  plat::Configuration::global()->setFromArgs(cursor, plat::Configuration::defaultHelpCallback);
  FopsHelper helper;
  auto ipc = std::make_unique<io::MsgIpc>(&helper, "filetransfer", false, true);
  ipc->accept(pipe.release());
  auto mgr = std::make_unique<SFopsMgrViaIpc>(ipc.get());
  // From here on, log lines travel over the channel, prefixed with this process's id.
  logDest.setIpc(ipc.get());
  logDest.setSourcePrefix(plat::strFormat("%lld", static_cast<long long>(getpid())).c_str());
  const int code = loop.run();
  // Teardown runs in reverse order. The log destination lets go of the channel first, and mgr,
  // which holds ipc_ as a raw pointer, goes before the channel it uses.
  logDest.setIpc(nullptr);
  mgr.reset();
  ipc.reset();
  return code;
}

}  // namespace fops

/*
 * Lets the process that shows a failed start's box listen on a per-user named pipe, and lets a
 * later failed start ask it there whether it failed the same way. The listener accepts each caller
 * as a message channel that reads the caller's failure text, compares it with its own, answers on
 * that channel and calls failedAgain on a match. handOverStartFailure is the caller's side: it
 * connects, sends its text and waits for the answer.
 */
#include <nbSvr/StartFailure.h>

#include <nbSvr/StartFailureMsgs.h>

#include <os/PipePair.h>
#include <os/Sid.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <algorithm>
#include <cstring>

namespace nbSvr {

namespace {

plat::LogSrc vlog("StartFailure");

constexpr const char* kPipe = "StartFailure";

plat::String pipeName() {
  // Both the listener and handOverStartFailure build the name here, so they meet on the same pipe.
  return plat::String(os::makeObjectName(kPipe).c_str());
}

os::PipeServerParams listenParams() {
  os::PipeServerParams params;
  params.name = pipeName();
  return params;
}

}  // namespace

StartFailureListener::StartFailureListener(const char* text, Callback* callback)
    : text_(text ? text : ""), callback_(callback), listener_(listenParams()) {
  listener_.setAcceptor(this);
}

StartFailureListener::~StartFailureListener() {
  // Cleared in the body, before the members are destroyed, so the pipe listener hands no new
  // connection to an object being destroyed.
  listener_.setAcceptor(nullptr);
}

void StartFailureListener::accept(io::Io* io) {
  // Callers that have gone leave room for the next.
  std::erase_if(callers_, [](const std::unique_ptr<io::MsgIpc>& c) { return !c->connected(); });
  io::MsgIpc::Callback* self = this;
  auto caller = std::make_unique<io::MsgIpc>(self, kPipe, false, false);
  caller->addReader(startfailmsg::kFailed, this);
  caller->accept(io);
  callers_.push_back(std::move(caller));
}

bool StartFailureListener::processMsg(const char*, rdr::InStream& body, io::MsgIpc& ipc) {
  const plat::String text = startfailmsg::readFailed(body);
  // A null text read from the pipe counts as empty, just as a null text given to the constructor
  // does.
  const bool same = std::strcmp(text.c_str() ? text.c_str() : "", text_.c_str()) == 0;
  vlog.info("Another start failed %s", same ? "the same way: it hands over" : "otherwise");
  startfailmsg::writeAnswer(ipc, same);
  if (same) callback_->failedAgain();
  return true;
}

bool handOverStartFailure(const char* text, int timeoutMs) {
  struct Answer : io::MsgIpc::Reader {
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      same = startfailmsg::readAnswer(body);
      return true;
    }
    bool same = false;
  } answer;
  try {
    const plat::String user = os::Sid::processUser().toString();
    // Any failure to connect, write or read, including the timeout set next, throws and lands in
    // the catch, which reports no hand-over.
    auto* io = new os::NamedPipeIo(pipeName().c_str(), user.c_str());
    io->setTimeout(timeoutMs);
    io::MsgIpc channel(nullptr, kPipe, true, false);
    channel.accept(io);
    channel.addReader(startfailmsg::kAnswer, &answer);
    startfailmsg::writeFailed(channel, text);
    channel.readMessage(startfailmsg::kAnswer);
  } catch (const plat::Exception& e) {
    vlog.debug("No failed start to hand over to: %s", plat::ExceptionText(e).c_str());
    return false;
  }
  return answer.same;
}

}  // namespace nbSvr

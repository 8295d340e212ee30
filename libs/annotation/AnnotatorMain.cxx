/*
 * Runs the annotator as its own process. It connects back to the server over the launch pipe named
 * in its arguments, opens a message channel on that pipe, routes its log through the channel and
 * draws until the channel closes. The annotator holds a raw pointer to the channel, so it is
 * created after the channel and destroyed before it.
 */
#include <annotation/Annotator.h>

#include <io/LogDestIpc.h>
#include <io/MsgIpc.h>
#include <os/AppLoop.h>
#include <os/LaunchedProcessPipe.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/Translate.h>

namespace annotation {

namespace {

// The process ends with its server.
class AnnotatorApp : public io::MsgIpc::Callback {
 public:
  // Losing the server ends the event loop with exit code 0.
  void msgIpcClosed(io::MsgIpc&) override { os::AppLoop::quit(0); }
};

}  // namespace

int annotatorMain(char** args) {
  // Started by the server only, with its launch pipe's name.
  if (!args || !args[0])
    throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
  plat::LogDestIpc& logDest = plat::LogDestIpc::instance();
  plat::Configuration::global()->setParameter("Log", "*:ipc:200", plat::kPriorityDefault);
  char** cursor = args;
  io::IoPtr pipe = os::LaunchedProcessPipe().connect(cursor, 0);
  plat::Configuration::global()->setFromArgs(cursor, plat::Configuration::defaultHelpCallback);
  os::AppLoop loop;
  AnnotatorApp app;
  auto channel = std::make_unique<io::MsgIpc>(&app, "AnnotatorToServer", false, true);
  auto annotator = std::make_unique<Annotator>(channel.get());
  channel->accept(pipe.release());
  logDest.setIpc(channel.get());
  annotator->start();
  const int code = loop.run();
  // Logging is detached before the channel goes so that no log line is sent through a destroyed
  // channel.
  logDest.setIpc(nullptr);
  annotator.reset();
  channel.reset();
  return code;
}

}  // namespace annotation

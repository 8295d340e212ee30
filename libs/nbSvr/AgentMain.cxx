// The desktop agent's mode ("-agent"): launched by the server over its launch pipe, never by
// hand. Its log goes to the server over that pipe.

#include <nbSvr/ProcessModes.h>

#include <svr/agent/linux/AgentAppWin.h>

#include <score/Mode.h>

#include <io/LogDestIpc.h>
#include <os/AppLoop.h>
#include <os/LaunchedProcessPipe.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/Translate.h>

#include <memory>

namespace nbSvr {

int agentAppMain(char** args) {
  // The pipe's name and the mode word must follow; the pipe's options may come first.
  if (!args[0] || !args[1])
    throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
  {
    char** probe = args;
    os::LaunchedProcessPipe().parseArgs(probe, 1);
    score::setMode(score::modeFromName(*probe));
  }
  plat::LogDestIpc::instance();
  plat::Configuration::global()->setParameter("Log", "*:ipc:200", plat::kPriorityDefault);
  os::AppLoop loop;
  char** cursor = args;
  io::IoPtr pipe = os::LaunchedProcessPipe().connect(cursor, 1);
  plat::Configuration::global()->setFromArgs(cursor + 1);
  auto app = std::make_unique<svr::AgentAppWin>(std::move(pipe), false);
  const int code = loop.run();
  app.reset();
  return code;
}

}  // namespace nbSvr

// A desktop agent process for the agent-channel tests: connects back over the launch pipe,
// reads the preamble and serves the synthetic desktop of TestAgentDesktop.h through the real
// agent-side proxy.
//
//   svr_test_agent -agent <launch args...> <mode word> [behaviour]
//
// Behaviours: none, "badversion" (announces a wrong protocol version), "gate <file>" (a slow
// start: notes its start in <file>.started, then connects only once <file> exists), or
// "keylog <file>" (each key it would inject, as a line "<keysym in hex> <1 down, 0 up>", and
// each pointer event as "p <button mask>").

#include <svr/AgentMsgs.h>
#include <svr/agent/SServerAgent.h>
#include <svr/tests/TestAgentDesktop.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>
#include <os/LaunchedProcessPipe.h>
#include <plat/TimerManager.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct Closed : io::MsgIpc::Callback {
  bool closed = false;
  void msgIpcClosed(io::MsgIpc&) override { closed = true; }
};

// Writes every key to a file, as it comes.
struct KeyLogDesktop : svr::test::TestAgentDesktop {
  explicit KeyLogDesktop(FILE* log) : log(log) {}
  void keyEvent(uint32_t keysym, bool down) override {
    if (!log) return;
    fprintf(log, "%x %d\n", keysym, down ? 1 : 0);
    fflush(log);
  }
  void pointerEvent(rfb::Point, int buttonMask, bool) override {
    if (!log) return;
    fprintf(log, "p %d\n", buttonMask);
    fflush(log);
  }
  FILE* log;
};

struct Owner : svr::SServerAgent::Callback {
  bool done = false;
  void serverDisconnected(svr::SServerAgent*) override { done = true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "-agent") != 0) return 2;
  os::AppInfo::set("Nimbrel", "Kandrel");
  // It ends with the test that launched it, wherever it waits: a test that is over opens no
  // gate, and an agent left behind would hold the test's output open.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  io::FdManager manager;
  char** cursor = argv + 2;
  for (int i = 2; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "gate") != 0) continue;
    const std::string gate = argv[i + 1];
    if (FILE* f = fopen((gate + ".started").c_str(), "a")) {
      fprintf(f, "%d\n", static_cast<int>(getpid()));
      fclose(f);
    }
    // The gate's folder goes with the test that would have opened it.
    const std::string folder = gate.substr(0, gate.rfind('/') + 1) + ".";
    while (access(gate.c_str(), F_OK) != 0) {
      if (access(folder.c_str(), F_OK) != 0) return 1;
      usleep(10000);
    }
  }
  try {
    io::IoPtr io = os::LaunchedProcessPipe().connect(cursor, 1);
    const char* behaviour = cursor[1] ? cursor[1] : "";
    svr::agentmsg::readLaunchPreamble(*io.get());
    if (strcmp(behaviour, "badversion") == 0) {
      // Stays until the server gives up on it.
      Closed closed;
      io::MsgIpc ipc(&closed, "Server", false, false);
      ipc.accept(io.release());
      svr::agentmsg::writeInit(ipc, svr::kAgentProtocolVersion + 1);
      ipc.writeMsg("flush").endMsg(true);
      while (!closed.closed)
        manager.getMessage(nullptr, 1000);
      return 0;
    }
    FILE* keyLog = nullptr;
    if (strcmp(behaviour, "keylog") == 0 && cursor[2]) keyLog = fopen(cursor[2], "w");
    KeyLogDesktop desktop(keyLog);
    Owner owner;
    svr::SServerAgent proxy(&owner, &desktop);
    proxy.accept(io.release());
    while (!owner.done)
      manager.getMessage(nullptr, 1000);
    if (keyLog) fclose(keyLog);
  } catch (const plat::Exception& e) {
    fprintf(stderr, "test agent: %s\n", e.str());
    return 1;
  }
  return 0;
}

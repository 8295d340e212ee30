// Serves an X display over RFB for tests and benchmarks the way the product does: the real
// server with the desktop over the agent process, whose launcher starts the program's agent mode
// ("nimbrel -agent") on the display, where the agent's display captures it.
//
//   rfb_test_server --display :N --port P [Name=value ...]
//
// on 127.0.0.1 with the test security type "None", until SIGTERM. The settings go to the agent
// too. Built with the tests, never installed; run through scripts/rfb-test-server.sh.

#include <svr/AgentMgr.h>
#include <svr/SDesktopAgent.h>
#include <svr/SMonitorSelect.h>
#include <svr/SServerRfb.h>
#include <svr/tests/NoneProto.h>

#include <io/FdManager.h>
#include <io/TcpIo.h>
#include <os/AppInfo.h>
#include <os/AppLoop.h>

#include <plat/Configuration.h>
#include <plat/EventManager.h>
#include <plat/LogDestFile.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands every connection of a loopback port to the server.
class Listener : public plat::EventHandler {
 public:
  Listener(svr::SServerRfb& server, int port) : server_(server) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The system's largest backlog (the kernel caps SOMAXCONN to net.core.somaxconn): with a
    // small one, viewers arriving together lose their handshake and wait out a TCP retry.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, SOMAXCONN) != 0)
      throw plat::SystemException("listen", errno);
    plat::EventManager::current().setHandler(fd_, this);
  }
  ~Listener() override { close(fd_); }
  void processEvent(int) override {
    int s;
    while ((s = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
      server_.accept(new io::TcpIo(s, true, false));
  }

 private:
  svr::SServerRfb& server_;
  int fd_;
};

// Ends the loop on SIGTERM or SIGINT.
class Terminator : public plat::EventHandler {
 public:
  Terminator() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    plat::EventManager::current().setHandler(fd_, this);
  }
  ~Terminator() override { close(fd_); }
  void processEvent(int) override {
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == sizeof info) {
    }
    os::AppLoop::quit(0);
  }

 private:
  int fd_;
};

int usage() {
  fprintf(stderr, "usage: rfb_test_server --display :N --port P [Name=value ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Log=*:stderr:N shows the server's and the agent's log.
  plat::LogDestFile::createStderrDest("rfb_test_server");
  std::string display;
  int port = 0;
  std::vector<plat::String> agentCmdLine = {plat::String(NB_AGENT_EXE), plat::String("user")};
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--display") && i + 1 < argc) {
      display = argv[++i];
    } else if (!strcmp(argv[i], "--port") && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (const char* eq = strchr(argv[i], '=')) {
      // The agent refuses what it does not know; here settings of the agent alone are unknown.
      plat::Configuration::global()->setParameterN(argv[i], static_cast<int>(eq - argv[i]), eq + 1,
                                                   100);
      // The agent's log comes here through its pipe.
      if (strncmp(argv[i], "Log=", 4) != 0) agentCmdLine.emplace_back(argv[i]);
    } else {
      return usage();
    }
  }
  if (display.empty() || port <= 0 || port > 65535) return usage();
  // The agent inherits the display.
  setenv("DISPLAY", display.c_str(), 1);
  os::AppInfo::set("Nimbrel", "Kandrel");
  try {
    os::AppLoop loop;
    svr::AgentMgrUser mgr;
    mgr.setAgentCmdLine(agentCmdLine);
    svr::SDesktopAgent desktop(&mgr);
    svr::SServerRfb server("rfb_test_server", &desktop);
    svr::SMonitorSelect monitorSelect(desktop.channel(), server);
    svr::testing::NoneProtoFactory none("d");
    Listener listener(server, port);
    Terminator terminator;
    mgr.start(false);
    const int code = loop.run();
    mgr.stop();
    return code;
  } catch (plat::Exception& e) {
    fprintf(stderr, "rfb_test_server: [%s] %s\n", e.typeName(), e.str());
    return 1;
  }
}

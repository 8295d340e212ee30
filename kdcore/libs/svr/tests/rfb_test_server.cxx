// Serves an X display over RFB for tests and benchmarks, through the real server and the agent's
// display with its capture core: rfb_test_server --display :N --port P, on 127.0.0.1 with the
// test security type "None", until SIGTERM. Built with the tests, never installed; run through
// scripts/rfb-test-server.sh.

#include <svr/SDisplay.h>
#include <svr/SServerRfb.h>
#include <svr/tests/NoneProto.h>

#include <io/FdManager.h>
#include <io/TcpIo.h>
#include <os/AppInfo.h>
#include <os/AppLoop.h>

#include <plat/Configuration.h>
#include <plat/EventManager.h>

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
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0)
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

// The display's reports have no one to go to.
class NoOwner : public svr::SDisplayCallback {
 public:
  void monitorsUpdated(const os::MonitorDescList&, const char*, const char*) override {}
  void quit() override { os::AppLoop::quit(0); }
  void ctrlAltDelPressed(svr::SKeyboard*) override {}
};

int usage() {
  fprintf(stderr, "usage: rfb_test_server --display :N --port P [Name=value ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string display;
  int port = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--display") && i + 1 < argc)
      display = argv[++i];
    else if (!strcmp(argv[i], "--port") && i + 1 < argc)
      port = atoi(argv[++i]);
    else if (const char* eq = strchr(argv[i], '=');
             !eq || !plat::Configuration::global()->setParameterN(
                        argv[i], static_cast<int>(eq - argv[i]), eq + 1, 100))
      return usage();
  }
  if (display.empty() || port <= 0 || port > 65535) return usage();
  os::AppInfo::set("Nimbrel", "Kandrel");
  try {
    os::AppLoop loop;
    NoOwner owner;
    svr::SDisplay desktop(&owner, nullptr, false, display.c_str());
    svr::SServerRfb server("rfb_test_server", &desktop);
    svr::testing::NoneProtoFactory none("d");
    Listener listener(server, port);
    Terminator terminator;
    desktop.desktopSwitched();
    return loop.run();
  } catch (plat::Exception& e) {
    fprintf(stderr, "rfb_test_server: [%s] %s\n", e.typeName(), e.str());
    return 1;
  }
}

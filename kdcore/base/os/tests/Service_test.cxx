// The service runner driven by a fake service manager.

#include <os/Service.h>

#include <os/AppInfo.h>
#include <plat/LogSrc.h>
#include <plat/Threading.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace os {
namespace {

// Records every status and plays a script of controls once the service runs.
class FakeBackend : public ServiceBackend {
 public:
  // With started false, connect fails with errno set; runServiceDispatcher then throws the error
  // that the failure test checks.
  bool started = true;
  std::function<void(ServiceDispatcher&)> script;

  bool connect(const char*) override {
    errno = started ? 0 : 1063;
    return started;
  }
  // Controls are played only after a Running status has been recorded. The call then blocks until
  // finished is readable or 20000 ms pass.
  void runControls(ServiceDispatcher& dispatcher, int finished) override {
    waitFor(kServiceRunning);
    if (script) script(dispatcher);
    pollfd p{finished, POLLIN, 0};
    poll(&p, 1, 20000);
  }
  // The lock guards statuses, since setStatus and waitFor or take may run on different threads.
  bool setStatus(const ServiceStatus& status) override {
    std::lock_guard<std::mutex> g(lock_);
    statuses.push_back(status);
    return true;
  }
  // Checks every 10 ms, up to 2000 times, about 20 s. On timeout it returns without any error.
  void waitFor(uint32_t state) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> g(lock_);
        for (const ServiceStatus& s : statuses)
          if (s.currentState == state) return;
      }
      usleep(10000);
    }
  }
  // Returns a copy and leaves the list intact, so a later take().back() still sees the last
  // status.
  std::vector<ServiceStatus> take() {
    std::lock_guard<std::mutex> g(lock_);
    return statuses;
  }
  std::vector<ServiceStatus> statuses;

 private:
  std::mutex lock_;
};

class TestService : public Service {
 public:
  TestService() : Service("NbTestService") {}
  int run() override {
    if (fail) throw plat::Exception("broken");
    // The runner's exit code is the loop's result plus 5, so the 5 expected later means the loop
    // returned 0.
    return loop()->run() + 5;
  }
  void stop(bool osShutdown) override {
    calls.push_back(std::string("stop ") + (osShutdown ? "1" : "0"));
    Service::stop(osShutdown);
  }
  void reloadParams() override { calls.push_back("reload"); }
  void powerEvent(uint32_t type) override { calls.push_back("power " + std::to_string(type)); }
  void sessionChange(uint32_t type, uint32_t id) override {
    calls.push_back("session " + std::to_string(type) + " " + std::to_string(id));
  }
  std::vector<std::string> calls;
  bool fail = false;
};

plat::test::CollectDest& collect() {
  static auto* dest = new plat::test::CollectDest("service-collect");
  return *dest;
}

TEST(ServiceRunner, ControlsReachTheServiceOnItsThread) {
  collect().take();
  // Sends the Service log source to the collector at level 100, which is how the repeated status
  // line below is seen.
  plat::applyLogParameter("Service:service-collect:100");
  for (bool shutdown : {false, true}) {
    TestService service;
    FakeBackend backend;
    std::vector<uint32_t> results;
    backend.script = [&](ServiceDispatcher& d) {
      results.push_back(d.control(kControlInterrogate, 0, 0));
      results.push_back(d.control(11, 0, 0));  // hardware profile change: not handled
      results.push_back(d.control(kControlParamChange, 0, 0));
      results.push_back(d.control(kControlPowerEvent, kPowerSuspend, 0));
      results.push_back(d.control(kControlSessionChange, 7, 987654));
      results.push_back(d.control(shutdown ? kControlShutdown : kControlStop, 0, 0));
    };
    runServiceDispatcher(service, &backend);
    // Interrogate and each handled control return 0, and code 11 returns kErrorCallNotImplemented;
    // only the handled ones reach the service's calls.
    EXPECT_EQ(results, (std::vector<uint32_t>{0, kErrorCallNotImplemented, 0, 0, 0, 0}));
    EXPECT_EQ(service.calls, (std::vector<std::string>{"reload", "power 4", "session 7 987654",
                                                       shutdown ? "stop 1" : "stop 0"}));
    std::vector<uint32_t> states, points;
    for (const ServiceStatus& s : backend.take()) {
      states.push_back(s.currentState);
      points.push_back(s.checkPoint);
    }
    // Interrogation reports the unchanged state again with the next check point.
    EXPECT_EQ(states, (std::vector<uint32_t>{kServiceStartPending, kServiceRunning, kServiceRunning,
                                             kServiceStopPending, kServiceStopped}));
    // Each status carries the next check point, 1 through 5, the repeated Running from
    // interrogation included.
    EXPECT_EQ(points, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(backend.take().back().win32ExitCode, 5u);
    // The service's loop is gone once the runner returns.
    EXPECT_EQ(service.loop(), nullptr);
  }
  bool sawSession = false, sawRepeat = false;
  for (const plat::test::LogRecord& r : collect().take()) {
    sawSession |=
        r.text == "session notification: SESSION_LOCK(7) for session 987654 in state Down(8)";
    sawRepeat |= r.text == "set status to RUNNING(4) [seq# 3]" && r.level == 100;
  }
  EXPECT_TRUE(sawSession);
  EXPECT_TRUE(sawRepeat);
}

TEST(ServiceRunner, FailuresOfTheServiceManagerAndTheService) {
  TestService service;
  FakeBackend notStarted;
  notStarted.started = false;
  try {
    runServiceDispatcher(service, &notStarted);
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_TRUE(plat::strStartsWith(e.str(), "StartServiceCtrlDispatcher")) << e.str();
  }
  // The dispatcher instance is cleared even when connecting fails.
  EXPECT_EQ(ServiceDispatcher::inst, nullptr);

  TestService broken;
  broken.fail = true;
  FakeBackend backend;
  runServiceDispatcher(broken, &backend);
  std::vector<ServiceStatus> s = backend.take();
  // A service whose run throws still goes through three statuses and ends Stopped with exit code
  // 0.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s.back().currentState, kServiceStopped);
  EXPECT_EQ(s.back().win32ExitCode, 0u);
}

// The systemd back-end with a real notification socket and real signals.
TEST(ServiceRunner, SystemdSignalsDriveTheServiceAndItsStatesAreNotified) {
  plat::test::TempDir dir;
  std::string path = dir.path() + "/notify";
  // A datagram socket is bound at path and named in NOTIFY_SOCKET, so the systemd back-end sends
  // its notifications here.
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);

  // Signals sent once the service runs: SIGHUP reloads, SIGTERM stops.
  class Signalled : public TestService {
    // Both signals go to the test's own process. SIGHUP becomes "reload" and SIGTERM "stop 0".
    void start() override {
      kill(getpid(), SIGHUP);
      kill(getpid(), SIGTERM);
    }
  } service;
  std::unique_ptr<ServiceBackend> backend = makeSystemdServiceBackend();
  runServiceDispatcher(service, backend.get());
  backend.reset();
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(service.calls, (std::vector<std::string>{"reload", "stop 0"}));

  std::vector<std::string> notes;
  char buf[256];
  ssize_t n;
  // MSG_DONTWAIT drains the datagrams already queued. Each one is a single notification.
  while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0)
    notes.emplace_back(buf, static_cast<size_t>(n));
  close(sock);
  EXPECT_EQ(notes, (std::vector<std::string>{"STATUS=Starting", "READY=1\nSTATUS=Running",
                                             "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"}));
  // The signals are the process's own again.
  sigset_t now;
  // SIGTERM is no longer blocked once the back-end has been destroyed.
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGTERM));
}

TEST(ServiceRunner, StatusNames) {
  EXPECT_STREQ(serviceStatusName(kServiceStopPending), "STOP_PENDING");
  // State 0 has no name and is reported as UNKNOWN.
  EXPECT_STREQ(serviceStatusName(0), "UNKNOWN");
}

}  // namespace
}  // namespace os

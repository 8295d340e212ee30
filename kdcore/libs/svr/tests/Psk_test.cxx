// The cloud session's road through the server: the independent Python viewer of the security
// library (psk_client.py) reaches the server over TCP with the pre-shared keys of a cloud offer,
// negotiates a PSK-only cipher suite, authenticates with the empty flow and is initialised.

#include <svr/tests/Loopback.h>
#include <svr/tests/TestViewer.h>

#include <rfbsec/tests/PskHarness.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/wait.h>

namespace svr::testing {
namespace {

TEST(Psk, CloudViewerIsInitialisedThroughTheServer) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  loc::LocaleSetter english("en");
  io::FdManager manager;
  rfbsec::testing::SecuritySetup security;
  FakeDesktop desktop;
  SServerRfb server("cloud", &desktop, &security.secTypes, &security.ciphers, &security.authProto);
  LoopbackListener listener;
  ASSERT_NE(listener.port, 0);
  plat::test::TempDir tmp;

  const std::string cmd = "exec /usr/bin/python3 " NB_SOURCE_ROOT
                          "/kdcore/libs/rfbsec/tests/psk_client.py --connect 127.0.0.1:" +
                          std::to_string(listener.port) + " --client-psk " +
                          rfbsec::testing::kViewerPsk + " --server-psk " +
                          rfbsec::testing::kServerPsk + " --sync >'" + (tmp / "out") + "' 2>'" +
                          (tmp / "err") + "'";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    listener.acceptInto(server, rfbsec::testing::pskParams());
    manager.getMessage(nullptr, 5);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the viewer did not finish";
  const std::vector<std::string> lines = plat::test::lines(tmp.read("out"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << tmp.read("out") << tmp.read("err");
  bool initialised = false;
  for (const std::string& line : lines)
    initialised |= line.rfind("OK server-init", 0) == 0;
  EXPECT_TRUE(initialised) << tmp.read("out");
  EXPECT_EQ(desktop.starts, 1);
}

}  // namespace
}  // namespace svr::testing

// Log records of a child process reach the parent's log over a channel.

#include <io/LogDestIpc.h>
#include <os/HandleIo.h>
#include <os/tests/IpcLoop.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using os::test::Child;
using os::test::ClosedFlag;
using os::test::runUntil;

TEST(LogDestIpc, ChildRecordsArriveCutAndBounded) {
  static plat::test::CollectDest collect("collect");
  plat::applyLogParameter("*:collect:30");
  plat::logSetupComplete();
  io::FdManager manager;
  plat::LogSrcViaIpc agent("Agent");

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // 1500 records of 2000 bytes, all written before the parent's level arrives.
  Child child({NB_IPC_PEER, "log", std::to_string(sv[1]), "1500", "2000"}, {sv[1]});
  close(sv[1]);
  ClosedFlag owner;
  io::MsgIpc ipc(&owner, "Agent", false, false);
  ipc.accept(new os::HandleIo(sv[0]));
  agent.attach(&ipc, true, -1);

  std::vector<plat::test::LogRecord> got;
  ASSERT_TRUE(runUntil(manager, [&] {
    for (auto& r : collect.take())
      if (r.source == "Agent") got.push_back(r);
    return !got.empty() && got.back().text.find("Too many") != std::string::npos;
  }));
  // The parent wants up to level 30: the child's level-50 record was dropped there, and its
  // queue held 1000 records, the last the marker.
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got[0].level, 10);
  EXPECT_EQ(got[0].text.rfind("Child: 0 ttt", 0), 0u);
  EXPECT_EQ(got[0].text.size(), std::string("Child: ").size() + 1024);
  EXPECT_EQ(got[998].text.rfind("Child: 998 ", 0), 0u);
  EXPECT_EQ(got[999].level, 0);
  EXPECT_EQ(got[999].text, "LogDestIpc: Too many messages, discarding further ones");

  agent.attach(&ipc, false);
  ipc.close(false);
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace

// A crash of any process a test started fails the test and names the process: a child the test
// runs itself (plat::test::Child, runPeer), and one further down that a program of ours reaped
// and noted (plat/ChildEnd.h, read by the test main after each test).

#include <plat/ChildEnd.h>

#include <plat/tests/Child.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace plat {
namespace {

TEST(ChildEnd, CrashesAreTheEndsBySignalsThatDumpACore) {
  struct {
    int status;
    bool crash;
    const char* text;
  } cases[] = {
      {SIGSEGV, true, "signal 11 (Segmentation fault)"},
      {SIGABRT | 0x80, true, "signal 6 (Aborted), core dumped"},
      {SIGBUS, true, "signal 7 (Bus error)"},
      {SIGKILL, false, "signal 9 (Killed)"},
      {SIGTERM, false, "signal 15 (Terminated)"},
      {SIGPIPE, false, "signal 13 (Broken pipe)"},
      {139 << 8, false, "exit code 139"},
      {0, false, "exit code 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isCrash(c.status), c.crash) << c.text;
    EXPECT_EQ(describeEnd(c.status), c.text);
  }
}

// The children crash by themselves, as a program that fails does.
TEST(ChildEnd, AChildThatCrashesFailsTheTestByItsName) {
  EXPECT_NONFATAL_FAILURE(
      {
        test::Child child({"/bin/sh", "-c", "ulimit -c 0; kill -SEGV $$"});
        child.wait();
      },
      "ulimit -c 0; kill -SEGV $$ (pid ");
  EXPECT_NONFATAL_FAILURE(
      {
        test::Child child(test::Child::shell("/bin/sh -c 'ulimit -c 0; kill -ABRT $$'"));
        EXPECT_TRUE(test::eventually([&] { return child.ended(); }));
      },
      "crashed: signal 6 (Aborted)");
  EXPECT_NONFATAL_FAILURE(
      test::runPeer("/bin/sh -c 'ulimit -c 0; kill -BUS $$'"),
      "the peer crashed (exit code 135): /bin/sh -c 'ulimit -c 0; kill -BUS $$'");
}

TEST(ChildEnd, AChildTheTestEndsOrThatExitsIsNoCrash) {
  // Its stop signal from the test, even one that would dump a core.
  test::Child::Options options;
  options.stopSignal = SIGQUIT;
  test::Child quit({"sleep", "60"}, options);
  EXPECT_EQ(quit.stop(), -1);
  // Killed by another hand, or ending on a broken pipe: not a crash.
  test::Child killed({"sleep", "60"});
  kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.wait(), -1);
  test::Child failing({"/bin/sh", "-c", "exit 3"});
  EXPECT_EQ(failing.wait(), 3);
  EXPECT_EQ(test::runPeer("exit 4").status, 4);
}

// A note about a child of a child: one line per crash, appended by every process that reaps.
TEST(ChildEnd, ProgramsNoteTheCrashesOfTheirChildren) {
  test::TempDir dir;
  const std::string notes = dir / "notes";
  const char* before = getenv(kChildCrashLogVar);
  const std::string saved = before ? before : "";
  setenv(kChildCrashLogVar, notes.c_str(), 1);
  noteChildCrash("agent", 42, SIGSEGV | 0x80);
  noteChildCrash(nullptr, 43, SIGABRT);
  setenv(kChildCrashLogVar, saved.c_str(), 1);
  EXPECT_EQ(test::readFile(notes),
            "agent (pid 42) crashed: signal 11 (Segmentation fault), core dumped\n"
            "<unknown> (pid 43) crashed: signal 6 (Aborted)\n");
}

// The test main fails the test that ran when a note came, and names the child.
TEST(ChildEnd, ANoteFailsTheTestThatRan) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  test::PeerRun run = test::runPeer(std::string("'") + self +
                                    "' --gtest_also_run_disabled_tests"
                                    " --gtest_filter=ChildEnd.DISABLED_NotesACrash");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("a child process crashed: helper (pid 7) crashed: signal 11"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("[  FAILED  ] ChildEnd.DISABLED_NotesACrash"), std::string::npos)
      << run.out;
}

// Run by the test above only: a program of ours noting a child's crash.
TEST(ChildEnd, DISABLED_NotesACrash) {
  noteChildCrash("helper", 7, SIGSEGV);
}

}  // namespace
}  // namespace plat

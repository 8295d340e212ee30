// Starting children, holding and watching them; sessions and accounts without logind.

#include <os/LaunchProcess.h>
#include <os/LogonSession.h>
#include <os/ProcessHandle.h>
#include <os/Session.h>

#include <io/FdManager.h>
#include <os/tests/IpcLoop.h>
#include <os/tests/ReachableCopy.h>
#include <plat/ChildEnd.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace os {
namespace {

// Runs the launch helper program with the given arguments after its path.
LaunchProcess::Config peer(std::initializer_list<const char*> args) {
  LaunchProcess::Config cfg;
  cfg.args.emplace_back(NB_LAUNCH_PEER);
  for (const char* a : args)
    cfg.args.emplace_back(a);
  return cfg;
}

// Whether a child of this process has not ended; it is not reaped here.
bool alive(pid_t pid) {
  // WNOWAIT leaves the child waitable and WNOHANG returns at once; si_pid stays 0 only while the
  // child has not ended.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Whether a process is gone for good: reaped (a zombie still takes a signal).
bool reaped(pid_t pid) {
  // Signal 0 only checks for the process; ESRCH means it no longer exists at all, whereas a zombie
  // still answers.
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// A sleep that runs, without a core to dump: its end of a close-on-exec pipe closes once it is
// no longer this program.
pid_t runningSleep() {
  int ran[2];
  if (pipe2(ran, O_CLOEXEC) != 0) return -1;
  // The write end is close-on-exec, so the parent's read returns once the child has run exec or
  // has exited.
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit none{0, 0};
    // A core limit of zero keeps the later SIGABRT and SIGSEGV from dumping cores.
    setrlimit(RLIMIT_CORE, &none);
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    // Reached only when exec failed.
    _exit(127);
  }
  // The parent closes its copy of the write end, otherwise its read would never see end of file.
  close(ran[1]);
  char c;
  // Retries only a read broken by a signal.
  while (read(ran[0], &c, 1) < 0 && errno == EINTR) {
  }
  close(ran[0]);
  return pid;
}

// The crash notes of this program go to a file of the test's own while this lives.
class CrashNotes {
 public:
  // Saves the crash-log variable, or empty text when it was unset, and points it at a file in this
  // object's own folder.
  CrashNotes() {
    const char* saved = getenv(plat::kChildCrashLogVar);
    saved_ = saved ? saved : "";
    setenv(plat::kChildCrashLogVar, path_.c_str(), 1);
  }
  // Puts the saved value back, set to empty text when it was unset before.
  ~CrashNotes() { setenv(plat::kChildCrashLogVar, saved_.c_str(), 1); }
  // Not copyable, so the variable is restored once.
  CrashNotes(const CrashNotes&) = delete;
  CrashNotes& operator=(const CrashNotes&) = delete;

  std::string text() const { return plat::test::readFile(path_); }

 private:
  plat::test::TempDir dir_;
  // Declared after dir_, so the folder exists before its path is taken.
  const std::string path_ = dir_ / "notes";
  std::string saved_;
};

TEST(LaunchProcess, CommandLineForLogsQuotesByTheWindowsRules) {
  struct Case {
    std::vector<const char*> args;
    const char* line;
  } cases[] = {
      {{"/opt/my app/prog", "two words"}, R"("/opt/my app/prog" "two words")"},
      {{"/p", R"(a b\\)"}, R"(/p "a b\\\\")"},
      {{"/p", ""}, R"(/p "")"},
      {{"/p", R"(say "hi")"}, R"(/p "say \"hi\"")"},
      {{"/p", R"(a\b)"}, R"(/p a\b)"},
  };
  for (const Case& c : cases) {
    std::vector<plat::String> args;
    for (const char* a : c.args)
      args.emplace_back(a);
    EXPECT_STREQ(LaunchProcess::quotedCommandLine(args, 0).c_str(), c.line) << c.line;
  }
}

// Gives the first name that matches the code, or the code in decimal when none does.
TEST(LaunchProcess, ShellErrorNamesFirstMatchOrDecimal) {
  EXPECT_STREQ(LaunchProcess::shellErrorName(2).c_str(), "ERROR_FILE_NOT_FOUND");
  EXPECT_STREQ(LaunchProcess::shellErrorName(8).c_str(), "SE_ERR_OOM");
  EXPECT_STREQ(LaunchProcess::shellErrorName(0).c_str(), "OUT_OF_MEM_OR_RESOURCES");
  EXPECT_STREQ(LaunchProcess::shellErrorName(99).c_str(), "99");
}

// The peer's report mode writes each argument on its own line, so shell syntax such as $(touch
// /tmp/x) must arrive as plain text.
TEST(LaunchProcess, ArgumentsReachTheChildUnchangedWithoutAShell) {
  plat::test::TempDir dir;
  std::string out = dir.path() + "/report";
  LaunchProcess::Config cfg =
      peer({"report", out.c_str(), "two words", "$(touch /tmp/x)", "", R"(q"uo\te)"});
  LaunchProcess launcher(cfg);
  ASSERT_TRUE(launcher.launch());
  int code = -1;
  ASSERT_TRUE(launcher.waitForExit(&code, 20000));
  EXPECT_EQ(code, 0);
  std::string text = plat::test::readFile(out);
  EXPECT_NE(text.find("arg=two words\narg=$(touch /tmp/x)\narg=\narg=q\"uo\\te\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stdin=other"), std::string::npos);
}

TEST(LaunchProcess, ExitCodesAndWaits) {
  LaunchProcess::Config cfg = peer({"exit", "7"});
  LaunchProcess launcher(cfg);
  ASSERT_TRUE(launcher.launch());
  int code = -1;
  ASSERT_TRUE(launcher.waitForExit(&code, plat::test::kWaitCapMs));
  EXPECT_EQ(code, 7);
  // The child was collected: nothing is held any more.
  EXPECT_THROW(launcher.waitForExit(&code, 0), plat::Exception);

  LaunchProcess sleeper(peer({"sleep", "10000"}));
  ASSERT_TRUE(sleeper.launch());
  EXPECT_FALSE(sleeper.waitForExit(&code, 50));
  kill(sleeper.pid(), SIGKILL);
  ASSERT_TRUE(sleeper.waitForExit(&code, plat::test::kWaitCapMs));
  // A child killed by a signal reports 128 plus the signal, here 137.
  EXPECT_EQ(code, 128 + SIGKILL);
}

// What destroying the launcher does depends on dl: with the default value it reaps an ended child,
// with 1 it leaves the child running, and with 2 the launcher no longer knows the child.
TEST(LaunchProcess, DetachLevelDecidesWhatReleaseDoes) {
  pid_t pid;
  {
    LaunchProcess launcher(peer({"exit", "3"}));
    ASSERT_TRUE(launcher.launch());
    pid = launcher.pid();
    // alive() does not reap, so the child is still the launcher's to collect when it is destroyed.
    ASSERT_TRUE(plat::test::eventually([&] { return !alive(pid); }));
  }
  // dl 0 collected the child that had ended.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  LaunchProcess::Config cfg = peer({"sleep", "10000"});
  cfg.dl = 1;
  {
    LaunchProcess launcher(cfg);
    ASSERT_TRUE(launcher.launch());
    pid = launcher.pid();
  }
  EXPECT_TRUE(alive(pid));
  kill(pid, SIGKILL);
  // Let go, it is still reaped once it ended.
  EXPECT_TRUE(plat::test::eventually([&] { return reaped(pid); }));

  // Detached, the child is no longer known (not even its pid, so it cannot be killed): one that
  // ends at once, so that it does not outlive the test and hold its output.
  LaunchProcess::Config quick = peer({"exit", "0"});
  quick.dl = 2;
  LaunchProcess detached(quick);
  ASSERT_TRUE(detached.launch());
  // With dl 2 both waiting for and watching the child throw.
  EXPECT_THROW(detached.waitForExit(nullptr, 0), plat::Exception);
  EXPECT_THROW(detached.monitor(nullptr), plat::Exception);
}

// A program that cannot run throws a SystemException with ENOENT, named after the Windows call.
TEST(LaunchProcess, FailedStartsThrowTheCallName) {
  LaunchProcess::Config cfg;
  cfg.args.emplace_back("/nonexistent/program");
  LaunchProcess launcher(cfg);
  try {
    launcher.launch();
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, ENOENT);
    EXPECT_TRUE(plat::strStartsWith(e.str(), "CreateProcess")) << e.str();
  }

  LaunchProcess::Config logon = peer({"exit", "0"});
  // Credentials for an unknown account give an exception named after the logon variant of that
  // call.
  logon.userName = plat::SecureString("no-such-user-here");
  logon.password = plat::SecureString("secret");
  LaunchProcess withLogon(logon);
  try {
    withLogon.launch();
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_TRUE(plat::strStartsWith(e.str(), "CreateProcessWithLogonW")) << e.str();
  }
}

TEST(LaunchProcessDeathTest, ALauncherStartsOnce) {
  // The threadsafe style runs the test program again up to the death statement instead of forking
  // the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LaunchProcess launcher(peer({"exit", "0"}));
  ASSERT_TRUE(launcher.launch());
  // A second launch on the same launcher aborts with a message containing "used".
  EXPECT_DEATH(launcher.launch(), "used");
}

TEST(LaunchProcess, ElevatedStartOfARootProcessNeedsNoPrompt) {
  // Elevation needs no prompt only when the test already runs as root.
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  LaunchProcess::Config cfg = peer({"exit", "0"});
  cfg.elevate = true;
  LaunchProcess launcher(cfg);
  ASSERT_TRUE(launcher.launch());
  EXPECT_GT(launcher.pid(), 0);
}

TEST(LaunchProcess, StartsAsAnotherAccountWithItsEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  UserToken nobody = UserToken::forName("nobody");
  if (!nobody.valid()) GTEST_SKIP() << plat::test::needsSystem("the account nobody");
  plat::test::TempDir dir;
  // Opened to every account, so the child running as nobody can write its report.
  chmod(dir.path().c_str(), 0777);
  std::string out = dir.path() + "/report";
  LaunchProcess::Config cfg = peer({"report", out.c_str()});
  test::ReachableCopy program(NB_LAUNCH_PEER);
  cfg.args[0] = plat::String(program.c_str());
  cfg.userToken = nobody;
  LaunchProcess launcher(cfg);
  ASSERT_TRUE(launcher.launch());
  int code = -1;
  ASSERT_TRUE(launcher.waitForExit(&code, 20000));
  ASSERT_EQ(code, 0);
  std::string text = plat::test::readFile(out);
  // The child reports its uid, USER and HOME, which must come from the account nobody.
  EXPECT_NE(text.find("uid=" + std::to_string(nobody.uid) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("USER=nobody\n"), std::string::npos) << text;
  passwd* pw = getpwnam("nobody");
  EXPECT_NE(text.find(std::string("HOME=") + pw->pw_dir + "\n"), std::string::npos) << text;
}

// Keeps the last exit code reported and the number of calls.
struct ExitRecorder : ProcessMonitor::Callback {
  int code = -1;
  int calls = 0;
  void processExited(ProcessMonitor*, int exitCode) override {
    code = exitCode;
    ++calls;
  }
};

TEST(ProcessMonitor, ReportsTheExitOnTheLoop) {
  io::FdManager manager;
  LaunchProcess launcher(peer({"exit", "3"}));
  ASSERT_TRUE(launcher.launch());
  ExitRecorder rec;
  std::unique_ptr<ProcessMonitor> monitor(launcher.monitor(&rec));
  // After monitor() the launcher's configuration shows dl as 2.
  EXPECT_EQ(launcher.config().dl, 2);
  // Once the exit is reported, the event manager holds one handle fewer than before.
  size_t watched = manager.eventManager().handleCount();
  ASSERT_TRUE(test::runUntil(manager, [&] { return rec.calls > 0; }));
  EXPECT_EQ(rec.code, 3);
  EXPECT_EQ(manager.eventManager().handleCount(), watched - 1);

  LaunchProcess sleeper(peer({"sleep", "10000"}));
  ASSERT_TRUE(sleeper.launch());
  ExitRecorder killed;
  std::unique_ptr<ProcessMonitor> watch(sleeper.monitor(&killed));
  pid_t pid = watch->pid();
  // terminate() makes no exit callback, and the child has ended by the time it returns.
  watch->terminate(1);
  EXPECT_EQ(killed.calls, 0);
  EXPECT_FALSE(alive(pid));
}

// A child that crashed is noted for the tests, named; one the handle killed itself is not, even
// by a signal that would dump a core.
TEST(ProcessHandle, NotesTheCrashOfAChildButNotItsOwnKill) {
  CrashNotes notes;
  int code = 0;
  ProcessHandle killed(runningSleep());
  // A kill sent by the handle itself gives 128 plus the signal and is not noted.
  killed.kill(SIGABRT);
  EXPECT_TRUE(killed.wait(&code, plat::test::kWaitCapMs, "killed"));
  EXPECT_EQ(code, 128 + SIGABRT);
  const pid_t pid = runningSleep();
  ProcessHandle crashed(pid);
  // A signal from outside the handle counts as a crash and is noted with the wait's name, the pid
  // and the signal.
  kill(pid, SIGSEGV);
  EXPECT_TRUE(crashed.wait(&code, plat::test::kWaitCapMs, "crashed"));
  EXPECT_EQ(code, 128 + SIGSEGV);
  // The exact file content proves only the outside crash was noted.
  EXPECT_EQ(notes.text(),
            "crashed (pid " + std::to_string(pid) + ") crashed: signal 11 (Segmentation fault)\n");
}

// The owner of a handle never waits for a child that runs on: released, the handle returns at
// once, and the child is reaped once it ends, its crash noted as the handle would (its own kill
// is no crash).
TEST(ProcessHandle, ReleaseLeavesARunningChildToBeReapedOnceItEnds) {
  CrashNotes notes;
  const pid_t killed = runningSleep();
  const pid_t crashed = runningSleep();
  auto own = std::make_unique<ProcessHandle>(killed);
  own->kill(SIGABRT);
  auto other = std::make_unique<ProcessHandle>(crashed);
  // Released on a thread of its own: a release that waits fails the test instead of hanging it.
  std::promise<void> released;
  // Released on a thread of its own while this thread waits at most kWaitCapMs.
  std::thread release([&] {
    own.reset();
    other.reset();
    released.set_value();
  });
  const bool returned =
      released.get_future().wait_for(std::chrono::milliseconds(plat::test::kWaitCapMs)) ==
      std::future_status::ready;
  // Killing the running child ends a release that blocked, so join() cannot hang.
  if (!returned) kill(crashed, SIGKILL);  // ends that wait
  release.join();
  ASSERT_TRUE(returned) << "the release waited for its running child";
  // A released child keeps running.
  EXPECT_TRUE(alive(crashed));

  // With no wait name, the note names the process by its program, sleep.
  kill(crashed, SIGSEGV);
  const std::string note =
      "sleep (pid " + std::to_string(crashed) + ") crashed: signal 11 (Segmentation fault)\n";
  EXPECT_TRUE(plat::test::eventually([&] { return notes.text() == note; })) << notes.text();
  EXPECT_TRUE(plat::test::eventually([&] { return reaped(killed) && reaped(crashed); }));
  // Nothing more appeared: the handle's own SIGABRT was never noted.
  EXPECT_EQ(notes.text(), note);
}

TEST(LogonRequest, OnlyAWholeRequestIsRead) {
  LogonRequest request;
  request.service = plat::String("login");
  request.user = plat::String("someone");
  request.password = plat::SecureString("secret");
  request.args = {plat::String("/bin/prog"), plat::String("two words"), plat::String("")};
  request.hasEnvironment = true;
  request.environment = {plat::String("A=1"), plat::String("B=")};
  const plat::SecretBytes bytes = request.encode();
  const size_t size = static_cast<size_t>(bytes.size);

  LogonRequest back;
  // The encoded request decodes back to the same fields.
  ASSERT_TRUE(back.decode(bytes.buf, size));
  EXPECT_STREQ(back.user.c_str(), "someone");
  EXPECT_STREQ(back.password.c_str(), "secret");
  ASSERT_EQ(back.args.size(), 3u);
  EXPECT_STREQ(back.args[1].c_str(), "two words");
  EXPECT_TRUE(back.hasEnvironment);
  ASSERT_EQ(back.environment.size(), 2u);
  EXPECT_STREQ(back.environment[1].c_str(), "B=");

  // Every shorter prefix is refused, and so is one extra trailing byte.
  for (size_t cut = 0; cut < size; ++cut)
    EXPECT_FALSE(LogonRequest().decode(bytes.buf, cut)) << cut;
  std::vector<unsigned char> longer(bytes.buf, bytes.buf + size);
  longer.push_back(0);
  EXPECT_FALSE(LogonRequest().decode(longer.data(), longer.size()));
  // A relative program, or a NUL inside a text, is no request.
  request.args[0] = plat::String("prog");
  const plat::SecretBytes relative = request.encode();
  EXPECT_FALSE(LogonRequest().decode(relative.buf, static_cast<size_t>(relative.size)));
  std::vector<unsigned char> nul(bytes.buf, bytes.buf + size);
  nul[4] = 0;  // the first byte of the service's name
  EXPECT_FALSE(LogonRequest().decode(nul.data(), nul.size()));
}

// A backslash splits at its first occurrence into domain and user; a name with @ or with no
// backslash keeps the whole name as user and has a null domain.
TEST(Session, AccountNamesSplitIntoUserAndDomain) {
  struct Case {
    const char* name;
    const char* user;
    const char* domain;
  } cases[] = {
      {R"(CORP\alice)", "alice", "CORP"},
      {"alice@corp.example", "alice@corp.example", nullptr},
      {"alice", "alice", nullptr},
      {R"(A\b\c)", R"(b\c)", "A"},
  };
  for (const Case& c : cases) {
    UserDomain ud(c.name);
    EXPECT_STREQ(ud.user.c_str(), c.user) << c.name;
    EXPECT_STREQ(ud.domain.c_str(), c.domain) << c.name;
  }
  EXPECT_TRUE(accountHasDomain(R"(CORP\alice)"));
  EXPECT_FALSE(accountHasDomain("alice"));

  // Setting _MissingDomainNull to 0 gives an empty domain instead of null; unsetting it brings
  // back null.
  plat::ConfigParameter* p = plat::Configuration::global()->get("_MissingDomainNull", false);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->setFromString("0", 10));
  EXPECT_STREQ(UserDomain("alice").domain.c_str(), "");
  p->unset(10, false);
  EXPECT_EQ(UserDomain("alice").domain.c_str(), nullptr);
}

TEST(Session, WithoutLogindThereIsOneActiveConsole) {
  if (haveLogind()) GTEST_SKIP() << plat::test::needsSystem("no logind (it runs here)");
  // Without logind every query answers with the one console session.
  EXPECT_EQ(getOwnSessionId(), kConsoleSession);
  EXPECT_EQ(getSessionId(getpid()), kConsoleSession);
  EXPECT_EQ(getSessionConnectState(kConsoleSession), kSessionActive);
  EXPECT_TRUE(isSessionConnected(kConsoleSession));
  EXPECT_STREQ(getSessionStationName(kConsoleSession).c_str(), "Console");
  EXPECT_EQ(getActiveConsoleSession(), kConsoleSession);
}

TEST(Session, AMissingSessionIsDownAndNotConnected) {
  // A session id that does not exist is reported down and not connected, and its station name
  // throws.
  EXPECT_EQ(getSessionConnectState(987654), kSessionDown);
  EXPECT_FALSE(isSessionConnected(987654));
  EXPECT_THROW(getSessionStationName(987654), plat::SystemException);
  EXPECT_STREQ(sessionStateName(kSessionDown), "Down");
  EXPECT_STREQ(sessionStateName(42), "UNKNOWN");
  EXPECT_STREQ(sessionEventName(7), "SESSION_LOCK");
}

TEST(Session, AccountsEnvironmentsAndLogons) {
  // Empty or null credentials give an invalid token without throwing; an unknown account throws.
  EXPECT_FALSE(logonUser("", "x").valid());
  EXPECT_FALSE(logonUser(nullptr, nullptr).valid());
  EXPECT_THROW(logonUser("no-such-user-here", "x"), plat::SystemException);

  UserToken me = getSessionUserToken(getOwnSessionId());
  ASSERT_TRUE(me.valid());
  // The environment of the session's user holds an absolute HOME and USER equal to the token's
  // name.
  EnvironmentBlock env = createEnvironmentBlock(me);
  bool home = false, user = false;
  for (const plat::String& e : env) {
    home |= plat::strStartsWith(e.c_str(), "HOME=/");
    user |= strcmp(e.c_str(), plat::strFormat("USER=%s", me.name.c_str()).c_str()) == 0;
  }
  EXPECT_TRUE(home && user);
  EXPECT_THROW(createEnvironmentBlock(UserToken()), plat::SystemException);
  // Elevation is needed exactly when the process is not root.
  EXPECT_EQ(processNeedsElevation(), geteuid() != 0);
}

}  // namespace
}  // namespace os

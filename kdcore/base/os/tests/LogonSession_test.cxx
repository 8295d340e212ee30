// Programs started for an account named with its password, in a PAM session of their own. As
// root only (skipped otherwise): each run makes a throwaway account with a known password and a
// PAM service of its own under /etc/pam.d that sets a variable and marks every opening and
// closing of a session in a file; both are removed at the end.

#include <os/AppInfo.h>
#include <os/LaunchProcess.h>
#include <os/LaunchWithPipe.h>
#include <os/LogonSession.h>

#include <io/FdManager.h>
#include <os/tests/ReachableCopy.h>
#include <plat/Exception.h>
#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace os {
namespace {

using plat::test::Child;
using plat::test::readFile;

// Starts argv as a child process and returns its exit status; the suite setup compares it with 0.
int run(const std::vector<std::string>& argv) {
  Child child(argv);
  return child.wait();
}

// The proc file of a process with its NULs as newlines.
std::string procText(pid_t pid, const char* name) {
  // cmdline and environ separate their entries with NULs; each NUL becomes a newline so the text
  // reads as one entry per line.
  std::string text = readFile("/proc/" + std::to_string(pid) + "/" + name);
  for (char& c : text)
    if (!c) c = '\n';
  return text;
}

// Kills the launcher's keeper should the test leave before it ended (a failed assertion): its
// release would leave it running, and it must not outlive the test.
class EndsWithTheTest {
 public:
  explicit EndsWithTheTest(const LaunchProcess& launcher) : launcher_(launcher) {}
  ~EndsWithTheTest() {
    // Only a positive pid is killed, and the destructor also runs when an ASSERT leaves the test
    // early.
    if (launcher_.pid() > 0) kill(launcher_.pid(), SIGKILL);
  }
  EndsWithTheTest(const EndsWithTheTest&) = delete;
  EndsWithTheTest& operator=(const EndsWithTheTest&) = delete;

 private:
  // A reference: the launcher must outlive this guard, which holds because each test declares the
  // guard after its launcher.
  const LaunchProcess& launcher_;
};

// The program a keeper started, once it runs; 0 when none came.
pid_t programOf(pid_t keeper) {
  // The children file of the keeper's main thread lists its child pids separated by spaces; atoi
  // takes the first, e.g. "4321 " gives 4321, and an empty file gives 0.
  const std::string children =
      "/proc/" + std::to_string(keeper) + "/task/" + std::to_string(keeper) + "/children";
  pid_t program = 0;
  // Retried until a child shows up; if eventually gives up, program keeps its last reading, 0.
  plat::test::eventually([&] {
    program = static_cast<pid_t>(atoi(readFile(children).c_str()));
    return program > 0;
  });
  return program;
}

class LogonSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without root nothing is made and dir_ stays null, so SetUp skips every test and
    // TearDownTestSuite returns at once.
    if (geteuid() != 0) return;
    // Runs before this run's names are chosen, clearing what a killed earlier run left.
    removeLeftovers();
    dir_ = new plat::test::TempDir("/tmp");
    chmod(dir_->path().c_str(), 0755);
    // The account and service names carry this process's pid, which removeLeftovers later uses to
    // tell whether the run that made them is still alive.
    user_ = "nbl" + std::to_string(getpid());
    password_ = "Pw-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
    service_ = "nbtest-logon-" + std::to_string(getpid());
    const std::string mark = *dir_ / "mark.sh";
    // pam_exec sets PAM_TYPE, so each session opening or closing appends a line such as
    // "open_session nbl1234" to the marks file.
    std::ofstream(mark) << "#!/bin/sh\necho \"$PAM_TYPE $PAM_USER\" >>" << (*dir_ / "marks")
                        << "\n";
    chmod(mark.c_str(), 0755);
    std::ofstream(*dir_ / "env") << "NB_PAM_MARK=from-pam\n";
    // pam_unix checks the password and account, pam_env reads the env file into the session, and
    // pam_exec runs the mark script on each session opening and closing.
    std::ofstream(servicePath()) << "auth required pam_unix.so nodelay\n"
                                 << "account required pam_unix.so\n"
                                 << "session required pam_env.so readenv=1 envfile="
                                 << (*dir_ / "env") << "\n"
                                 << "session required pam_exec.so quiet " << mark << "\n";
    // The service first: it names what a killed run leaves behind.
    ASSERT_EQ(run({"useradd", "-M", "-U", "-G", "users", "-s", "/bin/sh", user_}), 0);
    // chpasswd reads "name:password" lines on its standard input.
    ASSERT_EQ(run(Child::shell("echo '" + user_ + ":" + password_ + "' | chpasswd")), 0);
    // Launches with a password go through this keeper program and PAM service until a test changes
    // them.
    setLogonSessionKeeper(NB_LAUNCH_PEER, "logonSession");
    setLogonPamService(service_.c_str());
  }

  static void TearDownTestSuite() {
    // A null dir_ means SetUpTestSuite made nothing, so there is nothing to remove.
    if (!dir_) return;
    setLogonPamService(nullptr);
    unlink(servicePath().c_str());
    run({"userdel", user_});
    delete dir_;
  }

  static std::string servicePath() { return "/etc/pam.d/" + service_; }

  // What a run that was killed left behind: its account and its service.
  static void removeLeftovers() {
    const std::string prefix = "nbtest-logon-";
    for (const auto& entry : std::filesystem::directory_iterator("/etc/pam.d")) {
      const std::string name = entry.path().filename().string();
      // Only files with the suite's prefix are considered; the rest of the name is the pid of the
      // run that made them.
      if (name.rfind(prefix, 0) != 0) continue;
      const std::string pid = name.substr(prefix.size());
      // kill with signal 0 only checks the pid: if that process still runs, its account and
      // service are in use and left alone.
      if (kill(atoi(pid.c_str()), 0) == 0) continue;
      run({"userdel", "nbl" + pid});
      unlink(entry.path().c_str());
    }
  }

  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << plat::test::needsRoot("to make an account and a PAM service");
    // Each test starts with no marks file, so marks() shows only its own sessions; the tests
    // expecting no session compare it with an empty string.
    unlink((*dir_ / "marks").c_str());
    out_ = std::make_unique<plat::test::TempDir>("/tmp");
    // Open to every account, so the program running as the test account can write its report here.
    chmod(out_->path().c_str(), 0777);
  }

  LaunchProcess::Config config(std::initializer_list<const char*> args,
                               const std::string& password) {
    LaunchProcess::Config cfg;
    // The first argument is the path of the program copy, followed by the mode and its arguments.
    cfg.args.emplace_back(program_.c_str());
    for (const char* a : args)
      cfg.args.emplace_back(a);
    cfg.userName = plat::SecureString(user_.c_str());
    cfg.password = plat::SecureString(password.c_str());
    return cfg;
  }

  std::string marks() const { return readFile(*dir_ / "marks"); }

  static plat::test::TempDir* dir_;
  static std::string user_;
  static std::string password_;
  static std::string service_;
  test::ReachableCopy program_{NB_LAUNCH_PEER};
  std::unique_ptr<plat::test::TempDir> out_;
};

plat::test::TempDir* LogonSession::dir_;
std::string LogonSession::user_;
std::string LogonSession::password_;
std::string LogonSession::service_;

TEST_F(LogonSession, TheProgramRunsAsTheAccountInsideASession) {
  const std::string report = *out_ / "report";
  LaunchProcess launcher(config({"report", report.c_str()}, password_));
  const EndsWithTheTest ends(launcher);
  ASSERT_TRUE(launcher.launch());
  int code = -1;
  ASSERT_TRUE(launcher.waitForExit(&code, plat::test::kWaitCapMs));
  EXPECT_EQ(code, 0);

  const UserToken account = UserToken::forName(user_.c_str());
  const group* users = getgrnam("users");
  ASSERT_TRUE(account.valid() && users);
  const std::string text = readFile(report);
  EXPECT_NE(text.find("uid=" + std::to_string(account.uid) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("gid=" + std::to_string(account.gid) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("group=" + std::to_string(users->gr_gid) + "\n"), std::string::npos) << text;
  // No "group=0" line shows the program kept none of root's groups.
  EXPECT_EQ(text.find("group=0\n"), std::string::npos) << text;
  // The account's own environment, with the session's variables over it.
  EXPECT_NE(text.find("USER=" + user_ + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("NB_PAM_MARK=from-pam\n"), std::string::npos) << text;
  // The keeper ended after the session was closed.
  EXPECT_EQ(marks(), "open_session " + user_ + "\nclose_session " + user_ + "\n");
}

TEST_F(LogonSession, AWrongPasswordStartsNothing) {
  const std::string report = *out_ / "report";
  // One extra character makes the password wrong.
  LaunchProcess launcher(config({"report", report.c_str()}, password_ + "x"));
  try {
    launcher.launch();
    FAIL() << "started";
  } catch (const plat::SystemException& e) {
    // A failed authentication is reported as EACCES with a message starting with the name of the
    // call.
    EXPECT_EQ(e.errorCode, EACCES);
    EXPECT_TRUE(plat::strStartsWith(e.str(), "CreateProcessWithLogonW")) << e.str();
  }
  // No process was started, so there is nothing to wait for and waitForExit throws.
  EXPECT_THROW(launcher.waitForExit(nullptr, 0), plat::Exception);
  EXPECT_NE(access(report.c_str(), F_OK), 0);
  // Authentication failed before any session was opened, so the mark script never ran.
  EXPECT_EQ(marks(), "");
  // logonUser checks the password on its own: the wrong one throws, the right one yields the
  // account's uid.
  EXPECT_THROW(logonUser(user_.c_str(), (password_ + "x").c_str()), plat::SystemException);
  EXPECT_EQ(logonUser(user_.c_str(), password_.c_str()).uid, UserToken::forName(user_.c_str()).uid);
}

TEST_F(LogonSession, AProgramThatCannotStartLeavesNoSession) {
  LaunchProcess::Config cfg = config({}, password_);
  // Replaced after config so the account and password stay set while the program path cannot be
  // found.
  cfg.args[0] = plat::String("/nonexistent/program");
  LaunchProcess launcher(cfg);
  try {
    launcher.launch();
    FAIL() << "started";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, ENOENT);
  }
  // The session was opened before the start failed and still closed afterwards.
  EXPECT_EQ(marks(), "open_session " + user_ + "\nclose_session " + user_ + "\n");
}

TEST_F(LogonSession, SignalsReachTheProgramAndItsEndClosesTheSession) {
  LaunchProcess launcher(config({"sleep", "600000"}, password_));
  const EndsWithTheTest ends(launcher);
  ASSERT_TRUE(launcher.launch());
  // The launcher's pid is the keeper; the program runs as its child.
  const pid_t keeper = launcher.pid();
  const pid_t program = programOf(keeper);
  ASSERT_GT(program, 0);
  // While the program runs, the session is open and not yet closed.
  EXPECT_EQ(marks(), "open_session " + user_ + "\n");
  // The password is on no command line and in no environment, and the request is gone.
  for (pid_t pid : {keeper, program})
    for (const char* name : {"cmdline", "environ"}) {
      const std::string text = procText(pid, name);
      EXPECT_FALSE(text.empty()) << pid << " " << name;
      EXPECT_EQ(text.find(password_), std::string::npos) << pid << " " << name;
    }
  // The keeper closes its answer's descriptor after answering: one may go between listing
  // and reading.
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(keeper) + "/fd")) {
    // The error_code overload reports a descriptor closed between listing and reading instead of
    // throwing.
    std::error_code gone;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), gone);
    if (!gone) {
      EXPECT_EQ(target.string().find("memfd:"), std::string::npos) << target;
    }
  }

  ASSERT_EQ(kill(keeper, SIGTERM), 0);
  int code = -1;
  ASSERT_TRUE(launcher.waitForExit(&code, plat::test::kWaitCapMs));
  // The keeper exits with 128 plus the signal number, 143 for SIGTERM's 15.
  EXPECT_EQ(code, 128 + SIGTERM);
  // By the time the keeper's exit is seen, the program is already gone.
  EXPECT_EQ(kill(program, 0), -1);
  EXPECT_EQ(marks(), "open_session " + user_ + "\nclose_session " + user_ + "\n");
}

TEST_F(LogonSession, TheProgramDiesWithItsKeeper) {
  LaunchProcess launcher(config({"sleep", "600000"}, password_));
  const EndsWithTheTest ends(launcher);
  ASSERT_TRUE(launcher.launch());
  const pid_t keeper = launcher.pid();
  const pid_t program = programOf(keeper);
  ASSERT_GT(program, 0);
  // SIGKILL cannot be caught, so the keeper closes nothing; the program must still end.
  ASSERT_EQ(kill(keeper, SIGKILL), 0);
  ASSERT_TRUE(launcher.waitForExit(nullptr, plat::test::kWaitCapMs));
  EXPECT_TRUE(plat::test::eventually([&] { return kill(program, 0) != 0; }));
}

TEST_F(LogonSession, TheLoginServiceByDefault) {
  // The suite's service is restored right after the launch, before any assertion can leave the
  // test with the default service still set.
  setLogonPamService(nullptr);
  LaunchProcess launcher(config({"sleep", "600000"}, password_));
  const EndsWithTheTest ends(launcher);
  const bool started = launcher.launch();
  setLogonPamService(service_.c_str());
  ASSERT_TRUE(started);
  const pid_t keeper = launcher.pid();
  const pid_t program = programOf(keeper);
  ASSERT_GT(program, 0);
  // "login" sets the audit login id of its sessions.
  if (readFile("/etc/pam.d/login").find("pam_loginuid.so") != std::string::npos) {
    // The loginuid file of the program holds the account's uid when the login service sets it.
    EXPECT_EQ(readFile("/proc/" + std::to_string(program) + "/loginuid"),
              std::to_string(UserToken::forName(user_.c_str()).uid));
  }
  // The login service does not run the mark script, so no marks appear.
  EXPECT_EQ(marks(), "");
  kill(keeper, SIGTERM);
  int code = -1;
  ASSERT_TRUE(launcher.waitForExit(&code, plat::test::kWaitCapMs));
  EXPECT_EQ(code, 128 + SIGTERM);
}

TEST_F(LogonSession, ThePipeLauncherConnectsToTheProgramOfTheAccount) {
  AppInfo::set("NbLaunchTest", "Kandrel");
  io::FdManager manager;
  LaunchProcess::Config cfg = config({"pipe"}, password_);
  cfg.trailingArgs.emplace_back("after");
  cfg.connectTimeoutMs = plat::test::kWaitCapMs;
  LaunchWithPipe launcher(cfg);
  io::IoPtr io = launcher.launch();
  rdr::InStream* in = io->getInStream();
  // The program writes a number and then the trailing argument; the "echo" string comes back
  // unchanged.
  ASSERT_EQ(in->readU32(), 1u);
  EXPECT_STREQ(in->readString(100, false).c_str(), "after");
  io->getOutStream()->writeString("echo");
  io->getOutStream()->flush();
  EXPECT_STREQ(in->readString(100, false).c_str(), "echo");
  // Nothing holds the keeper here: it ends on its own once the program did.
  EXPECT_TRUE(plat::test::eventually([&] {
    return marks() == "open_session " + user_ + "\nclose_session " + user_ + "\n";
  })) << marks();
}

TEST_F(LogonSession, WithoutAKeeperNothingStarts) {
  // Restored right after the EXPECT_THROW, which does not leave the test, so later tests still
  // have their keeper.
  setLogonSessionKeeper(nullptr, nullptr);
  LaunchProcess launcher(config({"exit", "0"}, password_));
  EXPECT_THROW(launcher.launch(), plat::Exception);
  setLogonSessionKeeper(NB_LAUNCH_PEER, "logonSession");
  EXPECT_EQ(marks(), "");
}

}  // namespace
}  // namespace os

// Launching a child over a launch pipe: both ends, with a real child process.

#include <os/LaunchWithPipe.h>
#include <os/LaunchedProcessPipe.h>

#include <os/AppInfo.h>
#include <os/NamedPipe.h>
#include <os/Session.h>
#include <os/Sid.h>
#include <os/tests/IpcLoop.h>
#include <os/tests/ReachableCopy.h>

#include <crypto/Sha.h>
#include <io/FdManager.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <plat/BaseParameters.h>
#include <plat/BinToHex.h>
#include <plat/Translate.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace os {
namespace {

class LaunchWithPipeTest : public ::testing::Test {
 protected:
  // Every test sets the application name and maker first.
  LaunchWithPipeTest() { AppInfo::set("NbLaunchTest", "Kandrel"); }

  static LaunchProcess::Config peer(std::initializer_list<const char*> args) {
    LaunchProcess::Config cfg;
    cfg.args.emplace_back(NB_LAUNCH_PEER);
    for (const char* a : args)
      cfg.args.emplace_back(a);
    return cfg;
  }

  // What the peer reports once connected: the arguments after the pipe name; then it echoes.
  static std::vector<std::string> talk(io::Io* io, const char* text = "hello") {
    rdr::InStream* in = io->getInStream();
    rdr::OutStream* out = io->getOutStream();
    std::vector<std::string> args;
    // The count is read once; a count of zero gives no arguments.
    for (uint32_t n = in->readU32(); n > 0; --n)
      args.emplace_back(in->readString(1024, false).c_str());
    out->writeString(text);
    out->flush();
    // The peer must echo the very text sent.
    EXPECT_STREQ(in->readString(1024, false).c_str(), text);
    return args;
  }
};

// SHA-256 of the bytes as 64 hex characters, the form the child's -hash option expects.
std::string hashHex(const unsigned char* bytes, int len) {
  crypto::Sha sha(256);
  sha.update(bytes, len);
  uint8_t d[32];
  sha.finish(d, sizeof d);
  return plat::hexEncode(d, sizeof d).c_str();
}

TEST_F(LaunchWithPipeTest, SynchronousLaunchGivesAnAuthenticatedConnection) {
  LaunchProcess::Config cfg = peer({"pipe"});
  cfg.trailingArgs.emplace_back("Tail=1");
  cfg.trailingArgs.emplace_back("-x");
  LaunchWithPipe launcher(cfg);
  // A synchronous launch returns the connection once the child has connected and authenticated.
  io::IoPtr io = launcher.launch();
  ASSERT_TRUE(io);
  EXPECT_EQ(talk(io.get()), (std::vector<std::string>{"Tail=1", "-x"}));

  // The caller's configuration is untouched; the copy got the options in their order.
  EXPECT_EQ(cfg.args.size(), 2u);
  const std::vector<plat::String>& args = launcher.config().args;
  // The launcher's copy holds program, "pipe", -hash with its 64 hex digits, -sid with this user's
  // SID, the pipe name, then the two trailing arguments; the trailing list is emptied and dl set
  // to 1.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_STREQ(args[2].c_str(), "-hash");
  EXPECT_EQ(strlen(args[3].c_str()), 64u);
  EXPECT_EQ(strspn(args[3].c_str(), "0123456789abcdef"), 64u);
  EXPECT_STREQ(args[4].c_str(), "-sid");
  EXPECT_STREQ(args[5].c_str(), Sid::processUser().toString().c_str());
  EXPECT_TRUE(strstr(args[6].c_str(), ".launchpipe.")) << args[6].c_str();
  EXPECT_STREQ(args[7].c_str(), "Tail=1");
  EXPECT_TRUE(launcher.config().trailingArgs.empty());
  EXPECT_EQ(launcher.config().dl, 1);
}

TEST_F(LaunchWithPipeTest, AChildOfAnotherAccountGetsNoSidAndOnlyItMayConnect) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  UserToken nobody = UserToken::forName("nobody");
  if (!nobody.valid()) GTEST_SKIP() << plat::test::needsSystem("the account nobody");
  LaunchProcess::Config cfg = peer({"pipe"});
  test::ReachableCopy program(NB_LAUNCH_PEER);
  cfg.args[0] = plat::String(program.c_str());
  cfg.userToken = nobody;
  LaunchWithPipe launcher(cfg);
  io::IoPtr io = launcher.launch();
  ASSERT_TRUE(io);
  // No arguments follow the pipe name for a child of another account.
  EXPECT_TRUE(talk(io.get()).empty());
  for (const plat::String& a : launcher.config().args)
    EXPECT_STRNE(a.c_str(), "-sid");
  // The connected peer runs with the uid of nobody.
  EXPECT_EQ(static_cast<NamedPipeIo*>(io.get())->peer().uid, nobody.uid);
}

TEST_F(LaunchWithPipeTest, OutputOfAChildUntilItEnds) {
  // With true one trailing newline is dropped: "line\r\n" gives "line\r" and "two\n\n" gives
  // "two\n"; with false the output is kept whole.
  EXPECT_STREQ(LaunchWithPipe(peer({"say", "line\r\n"})).runAndReadOutput(true).c_str(), "line\r");
  EXPECT_STREQ(LaunchWithPipe(peer({"say", "two\n\n"})).runAndReadOutput(true).c_str(), "two\n");
  EXPECT_STREQ(LaunchWithPipe(peer({"say", "kept\n"})).runAndReadOutput(false).c_str(), "kept\n");
}

TEST_F(LaunchWithPipeTest, WrongCredentialsAreReportedAsTheLogonFailure) {
  if (!UserToken::forName("nobody").valid())
    GTEST_SKIP() << plat::test::needsSystem("the account nobody");
  LaunchProcess::Config cfg = peer({"pipe"});
  cfg.userName = plat::SecureString("nobody");
  cfg.password = plat::SecureString("wrong");
  try {
    LaunchWithPipe(cfg).launch();
    FAIL();
  } catch (const plat::SystemException& e) {
    // Wrong credentials give an exception named after LogonUser.
    EXPECT_TRUE(plat::strStartsWith(e.str(), "LogonUser")) << e.str();
  }
}

// Declared ahead because declinedElevation uses it before its definition.
struct Launched;

// Elevation is declined where no prompt can be shown (no pkexec, or no agent to answer it).
int declinedElevation();

TEST_F(LaunchWithPipeTest, DeclinedElevationIsCancelledAtOnce) {
  if (geteuid() != 0) {
    // Not root: the elevation must be declined in this process.
    EXPECT_EQ(declinedElevation(), 0);
    return;
  }
  // Elevated already: started at once, and the pipe admits it.
  LaunchProcess::Config elevated = peer({"pipe"});
  elevated.elevate = true;
  io::IoPtr io = LaunchWithPipe(elevated).launch();
  ASSERT_TRUE(io);
  EXPECT_TRUE(talk(io.get()).empty());

  if (!UserToken::forName("nobody").valid())
    GTEST_SKIP() << plat::test::needsSystem("the account nobody");
  // As an account that needs elevation.
  pid_t pid = fork();
  if (pid == 0) {
    UserToken nobody = UserToken::forName("nobody");
    unsetenv("XDG_RUNTIME_DIR");
    // Groups, then gid, then uid: after setuid the process could no longer change its groups; 9
    // marks a failure to switch, apart from the codes declinedElevation returns.
    if (setgroups(0, nullptr) != 0 || setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0) _exit(9);
    _exit(declinedElevation());
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Counts callbacks and keeps the last connection given.
struct Launched : LaunchWithPipeCallback {
  int calls = 0;
  io::IoPtr io;
  void launched(io::IoPtr got) override {
    ++calls;
    io = std::move(got);
  }
};

TEST_F(LaunchWithPipeTest, AsynchronousLaunchReportsOnTheLoop) {
  io::FdManager manager;
  Launched cb;
  LaunchWithPipe launcher(peer({"pipe"}));
  launcher.launchAsync(&cb);
  EXPECT_EQ(cb.calls, 0);  // never inside launchAsync
  ASSERT_TRUE(test::runUntil(manager, [&] { return cb.calls > 0; }));
  ASSERT_TRUE(cb.io);
  EXPECT_TRUE(talk(cb.io.get(), "async").empty());
  // Runs the loop 100 ms more to show the callback comes only once.
  test::runUntil(
      manager, [] { return false; }, 100);
  EXPECT_EQ(cb.calls, 1);
}

// Returns 0 when both launches are declined as expected, and a distinct code for each way of
// failing, so a forked child can report through its exit status: 1 launched, 2 wrong text, 3 other
// exception, 4 no report within 1000 ms, 5 a connection given.
int declinedElevation() {
  LaunchProcess::Config cfg;
  cfg.args.emplace_back(NB_LAUNCH_PEER);
  cfg.args.emplace_back("pipe");
  cfg.elevate = true;
  try {
    LaunchWithPipe(cfg).launch();
    return 1;
  } catch (const ElevateCancelled& e) {
    if (strcmp(e.str(), plat::translate("os_launchwithpipe_elevate_cancelled")) != 0) return 2;
  } catch (const plat::Exception& e) {
    fprintf(stderr, "%s\n", e.str());
    return 3;
  }
  io::FdManager manager;
  Launched cb;
  LaunchWithPipe async(cfg);
  async.launchAsync(&cb);
  // Reported at the next turn of the loop, without waiting for a child.
  if (!test::runUntil(
          manager, [&] { return cb.calls > 0; }, 1000))
    return 4;
  return cb.io ? 5 : 0;
}

TEST_F(LaunchWithPipeTest, AChildThatNeverConnectsTimesOutBothWays) {
  io::FdManager manager;
  // The peer sleeps past the 5000 ms and ignores the launch arguments.
  Launched cb;
  // Started first, so its 5000 ms run out while the synchronous launch below waits; its last
  // argument is the pipe name.
  LaunchWithPipe async(peer({"sleep", "5500"}));
  async.launchAsync(&cb);
  std::string pipe = async.config().args.back().c_str();

  LaunchWithPipe sync(peer({"sleep", "5500"}));
  try {
    sync.launch();
    FAIL();
  } catch (const LaunchFailed& e) {
    // The timeout names the program that never connected.
    EXPECT_EQ(std::string(e.str()),
              std::string("Launch failed: timed out waiting for ") + NB_LAUNCH_PEER);
    EXPECT_STREQ(e.typeName(), "LaunchFailed");
  }
  // The asynchronous launch's 5000 ms ran out meanwhile.
  ASSERT_TRUE(test::runUntil(manager, [&] { return cb.calls > 0; }));
  EXPECT_FALSE(cb.io);
  // After the timeout the pipe is gone, so opening it throws.
  EXPECT_THROW(NamedPipeIo(pipe.c_str()), plat::SystemException);
}

TEST_F(LaunchWithPipeTest, ChildRefusesAWrongNonceOrParent) {
  plat::test::TempDir dir;
  // Removed first so the log's content and mode come from this run.
  std::string logPath = LaunchedProcessPipe::debugLogPath().c_str();
  unlink(logPath.c_str());
  unsigned char nonce[32], other[32];
  memset(nonce, 1, sizeof nonce);
  memset(other, 2, sizeof other);
  struct Case {
    std::string sid;
    const unsigned char* sent;
    const char* failure;
  } cases[] = {
      {Sid::processUser().toString().c_str(), other, "Bad hash"},
      {"S-1-22-1-4242", nonce, "I refuse to connect: endpoint had unexpected identity"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Unique per process and case, so the listeners do not clash.
    std::string name = "launchtest." + std::to_string(getpid()) + "." + std::to_string(++n);
    PipeServerParams params;
    params.name = plat::String(name.c_str());
    NamedPipeListener listener(std::move(params));
    // The child is given the hash of nonce; the first case sends other bytes, the second names a
    // SID that is not the server's.
    std::string hash = hashHex(nonce, sizeof nonce);
    LaunchProcess child(
        peer({"pipe", "-lppDebug", "-hash", hash.c_str(), "-sid", c.sid.c_str(), name.c_str()}));
    ASSERT_TRUE(child.launch());
    // A child that refused the server may exit before or during the write, so a failed accept or
    // write is tolerated.
    if (NamedPipeIo* io = listener.acceptWait(20000)) {
      io::IoPtr held(io, false, false);
      try {
        io->getOutStream()->writeBytes(c.sent, 32);
        io->getOutStream()->flush();
      } catch (const plat::Exception&) {
        // a child that refused the parent has gone already
      }
    }
    int code = -1;
    ASSERT_TRUE(child.waitForExit(&code, 20000));
    // Both refusals exit with 1 and log the pipe name and the reason.
    EXPECT_EQ(code, 1) << c.failure;
    std::string log = plat::test::readFile(logPath);
    EXPECT_NE(log.find("connecting to '" + name + "'"), std::string::npos) << log;
    EXPECT_NE(log.find(c.failure), std::string::npos) << log;
  }
  struct stat st;
  ASSERT_EQ(lstat(logPath.c_str(), &st), 0);
  // The debug log is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link in place of the debug file is not followed.
  std::string target = dir.path() + "/target";
  { std::ofstream(target) << "keep"; }
  unlink(logPath.c_str());
  // A link at the log path must not be written through: the target keeps its text.
  ASSERT_EQ(symlink(target.c_str(), logPath.c_str()), 0);
  LaunchProcess child(peer({"pipe", "-lppDebug", "somepipe"}));
  ASSERT_TRUE(child.launch());
  int code = -1;
  ASSERT_TRUE(child.waitForExit(&code, 20000));
  EXPECT_EQ(code, 1);
  EXPECT_EQ(plat::test::readFile(target), "keep");
  unlink(logPath.c_str());
}

TEST(LaunchedProcessPipe, ParsesOptionsThenThePipeName) {
  std::string hex(64, 'a');
  const char* good[] = {"-hash",    hex.c_str(), "-sid",    "S-1-22-1-5",
                        "-console", "the.pipe",  "Param=1", nullptr};
  char** cursor = const_cast<char**>(good);
  LaunchedProcessPipe lpp;
  lpp.parseArgs(cursor, 0);
  // Options are taken until the pipe name; the cursor is left on the first argument after it.
  EXPECT_STREQ(lpp.pipeName(), "the.pipe");
  EXPECT_STREQ(lpp.serverSid(), "S-1-22-1-5");
  EXPECT_TRUE(lpp.console());
  // 64 hex digits decode to a 32-byte hash.
  EXPECT_EQ(lpp.hash().size, 32);
  EXPECT_STREQ(*cursor, "Param=1");
  // Without -lppDebug the debug log is /dev/null.
  EXPECT_STREQ(lpp.debugLog(), "/dev/null");

  std::string hex63(63, 'a');
  std::string notHex(64, 'g');
  struct Case {
    std::vector<const char*> args;
    int count;
    std::string failure;
  } cases[] = {
      {{"-hash", hex63.c_str(), "p"}, 0, "-hash argument bad or missing"},
      {{"-hash", notHex.c_str(), "p"}, 0, "-hash argument bad or missing"},
      {{"-hash"}, 0, "-hash argument bad or missing"},
      {{"-sid"}, 0, "bad args"},
      {{"-bogus", "p"}, 0, "Bad command-line: got -bogus instead of pipe name"},
      {{}, 0, "Bad command-line: got <null> instead of pipe name"},
      {{"p"}, 1, plat::translate("plat_this_program_not_directly")},
  };
  for (Case& c : cases) {
    // Ended by a null, as the parser walks the array like argv.
    c.args.push_back(nullptr);
    char** at = const_cast<char**>(c.args.data());
    try {
      LaunchedProcessPipe().parseArgs(at, c.count);
      ADD_FAILURE() << c.failure;
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.str()), c.failure);
    }
  }

  // A well-formed hash of 31 bytes parses and fails the check.
  std::string hex31(62, 'b');
  // 62 hex digits decode to 31 bytes: parsing accepts them, the check against a 32-byte nonce
  // throws.
  const char* shortHash[] = {"-hash", hex31.c_str(), "p", nullptr};
  cursor = const_cast<char**>(shortHash);
  LaunchedProcessPipe lpp31;
  lpp31.parseArgs(cursor, 0);
  unsigned char nonce[32] = {};
  EXPECT_THROW(lpp31.checkHash(nonce, 32), plat::Exception);
}

TEST(LaunchedProcessPipe, DummyConnectionNeedsNoParent) {
  const char* args[] = {"-dummy", "Param=1", nullptr};
  char** cursor = const_cast<char**>(args);
  // -dummy gives a connection with no parent and consumes the option.
  io::IoPtr io = LaunchedProcessPipe().connect(cursor, 0);
  ASSERT_TRUE(io);
  EXPECT_STREQ(*cursor, "Param=1");
  io->setTimeout(100);
  // Nothing is ever sent on it, so a read times out after 100 ms.
  EXPECT_THROW(io->getInStream()->readU8(), plat::TimedOut);
}

// The operating-system library registers its own catalogue, in every language the program ships.
TEST(OsTexts, EveryLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "Elevation cancelled or not supported."},
      {"de", "Rechteerhöhung abgebrochen oder nicht unterstützt."},
      {"es", "Elevación cancelada o no admitida."},
      {"fr", "Élévation annulée ou non prise en charge."},
      {"pt", "Elevação cancelada ou não suportada."}};
  for (const auto& [locale, text] : cases) {
    // Each locale is set only while its check runs.
    loc::LocaleSetter setter(locale);
    EXPECT_STREQ(loc::tr("os_launchwithpipe_elevate_cancelled"), text) << locale;
  }
}

// Only the system's refusal of the arguments, again and again with nothing else between, gives
// a launch up: any other failure may pass, and a launch that gets through starts the count anew.
TEST(LaunchRefusals, OnlyTheSameRefusalInARowGivesUp) {
  // E2BIG is counted toward giving up; EAGAIN and any other exception are not.
  const plat::SystemException tooLong("CreateProcess", E2BIG);
  const plat::SystemException busy("CreateProcess", EAGAIN);
  const plat::Exception other("console not connected");
  LaunchRefusals refusals;
  for (int i = 1; i < LaunchRefusals::kGiveUpAfter; ++i)
    EXPECT_FALSE(refusals.giveUp(tooLong));
  // A different failure in between starts the count anew, so the following run of E2BIG again
  // stays below the limit.
  EXPECT_FALSE(refusals.giveUp(busy));
  EXPECT_FALSE(refusals.giveUp(other));
  for (int i = 1; i < LaunchRefusals::kGiveUpAfter; ++i)
    EXPECT_FALSE(refusals.giveUp(tooLong));
  // A launch that got through also starts the count anew.
  refusals.launched();
  for (int i = 1; i < LaunchRefusals::kGiveUpAfter; ++i)
    EXPECT_FALSE(refusals.giveUp(tooLong));
  // Only the kGiveUpAfter-th E2BIG in a row gives up.
  EXPECT_TRUE(refusals.giveUp(tooLong));
}

}  // namespace
}  // namespace os

// The control channel between two processes: the listener module answers "verifyChannel" with
// the account's cookie, the client checks the server's account and cookie, a silent server
// times out after 5000 ms, a second server of the same name only logs, and a process of another
// account is kept out.

#include <smisc/CtrlComms.h>
#include <smisc/Features.h>

#include <score/tests/CoreFixture.h>

#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <os/PipePair.h>
#include <os/tests/RegTestRoot.h>
#include <plat/XmlConfig.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gmock/gmock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace smisc {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class CtrlCommsTest : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  CtrlCommsTest() {
    // attach starts the core with this feature, and the constructor then waits up to 10000 ms for
    // the listener, so each test begins with the channel bound.
    feature = new SFeatureCtrlCommsListen(&manager);
    attach();
    EXPECT_TRUE(io::test::runUntil(
        loop, [&] { return module(core)->listening(); }, 10000));
  }

  SModuleCtrlCommsListen* module(score::KivServerCore& c) {
    // The cast holds because this feature's modules are SModuleCtrlCommsListen; findModule picks
    // the one attached to the given core.
    return static_cast<SModuleCtrlCommsListen*>(feature->findModule(&c));
  }
  // Runs client in a child process while this one serves; the child's exit status.
  int inChild(const std::function<int()>& client) {
    // The child runs the client while the parent keeps serving on its loop. The child leaves
    // through _exit, so it never runs the parent's test teardown or destructors.
    const pid_t pid = fork();
    if (pid == 0) {
      // 99 is the exit code when an exception escapes the client.
      int code = 99;
      try {
        code = client();
      } catch (...) {
      }
      _exit(code);
    }
    int status = -1;
    // The loop keeps turning while polling with WNOHANG, because a blocking wait would stop the
    // server the child is talking to. If 30000 ms pass, status stays -1.
    io::test::runUntil(
        loop, [&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    // -1 means the child timed out or did not exit normally, for example it was killed by a
    // signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The account's channel "CtrlComms" in a folder of this run's own: copies of the suite that
  // run side by side would otherwise meet on it.
  struct RuntimeDir {
    RuntimeDir() {
      // The previous value is kept so the destructor can put it back, or unset the variable if
      // there was none.
      if (const char* was = getenv("XDG_RUNTIME_DIR")) before = was;
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeDir() {
      if (before)
        setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
      else
        unsetenv("XDG_RUNTIME_DIR");
    }
    plat::test::TempDir dir;
    std::optional<std::string> before;
  } runtime;
  os::test::RegTestRoot registry;
  SFeatureCtrlCommsListen* feature;
};

// 0 when the exception's message contains text.
int failsWith(const std::function<void()>& fn, const char* text) {
  try {
    fn();
    // 1 means nothing was thrown and 2 means a plat::Exception with another message. Any other
    // exception type propagates to the caller.
    return 1;
  } catch (plat::Exception& e) {
    return strstr(e.str(), text) ? 0 : 2;
  }
}

TEST_F(CtrlCommsTest, ClientVerifiesTheServerOfItsAccount) {
  // Both ids zero give the plain per-account object name "CtrlComms".
  const plat::String name = ctrlCommsPipeName(0, 0);
  EXPECT_STREQ(name.c_str(), os::makeObjectName("CtrlComms").c_str());
  EXPECT_EQ(inChild([&] {
              CtrlCommsClientHelper client(name.c_str(), os::Sid::processUser());
              // No server reader: the channel answers "badMsg".
              client.getConfig("Desktop");
              return failsWith([&] { client.readReply("getConfigReply"); },
                               "bad msg name 'getConfig'");
            }),
            0);
  // A client that expects another account refuses this server before any cookie.
  EXPECT_EQ(inChild([&] {
              // The identity check fails inside the constructor, so no client object is ever made.
              return failsWith(
                  [&] { CtrlCommsClientHelper client(name.c_str(), os::Sid::forUid(65534)); },
                  "unexpected identity");
            }),
            0);
}

// What a server reader of "setConfig" receives: the values as sent, none able to add a line of
// its own.
TEST_F(CtrlCommsTest, SetConfigCarriesLineBreaksInsideValues) {
  struct Reader : io::MsgIpc::Reader {
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      plat::readParamLines(body, got);
      done = true;
      return true;
    }
    plat::ParamMap got;
    bool done = false;
  } reader;
  core.getCtrlComms()->addReader("setConfig", &reader);
  const plat::String name = ctrlCommsPipeName(0, 0);
  EXPECT_EQ(inChild([&] {
              CtrlCommsClientHelper client(name.c_str(), os::Sid::processUser());
              // Each of these names, the empty one included, must be refused on the client side;
              // the first one that gets through makes the child return 3.
              for (const char* bad : {"A\nB", "A=B", "", "A\\B"}) {
                plat::ParamMap refused{{plat::String(bad), plat::String("1")}};
                if (failsWith([&] { client.setConfig(refused); }, "invalid setting name") != 0)
                  return 3;
              }
              // A line break, an equals sign and a trailing backslash inside values must arrive
              // unchanged. For example, "AlwaysShared=1" must stay part of Desktop's value.
              client.setConfig({{plat::String("Desktop"), plat::String("a\nAlwaysShared=1\\")},
                                {plat::String("Log"), plat::String("x\r\ny")}});
              return 0;
            }),
            0);
  // The child has already exited, but its message may still wait unread in the server's channel.
  ASSERT_TRUE(io::test::runUntil(
      loop, [&] { return reader.done; }, 10000));
  core.getCtrlComms()->removeReader(&reader);
  // Exactly two entries: the text inside the values added no key.
  EXPECT_EQ(reader.got.size(), 2u);
  EXPECT_STREQ(reader.got[plat::String("Desktop")].c_str(), "a\nAlwaysShared=1\\");
  EXPECT_STREQ(reader.got[plat::String("Log")].c_str(), "x\r\ny");
}

TEST_F(CtrlCommsTest, AnotherCookieIsAMismatch) {
  const plat::String name = ctrlCommsPipeName(0, 0);
  plat::test::TempDir otherRegistry;
  EXPECT_EQ(inChild([&] {
              // Another registry root gives the child a different cookie from the one the server
              // holds.
              setenv("KANDREL_REGISTRY_ROOT", otherRegistry.path().c_str(), 1);
              return failsWith(
                  [&] { CtrlCommsClientHelper client(name.c_str(), os::Sid::processUser()); },
                  "namedPipeCredCheck(): cookie mismatch");
            }),
            0);
}

TEST_F(CtrlCommsTest, SecondServerOnlyLogs) {
  score::test::LogCapture log("SModuleCtrlCommsListen:collect:100");
  svr::testing::FakeDesktop desktop2;
  // A second core on the same loop tries to bind the same channel name and finds it taken.
  score::KivServerCore second(&desktop2, &owner, 0, 0);
  manager.addCore(&second);
  second.setAttached();
  // 50 ms lets the second core's start-up run and log its failure.
  io::test::runFor(loop, 50);
  EXPECT_FALSE(module(second)->listening());
  std::vector<std::string> texts = log.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_THAT(texts.back(), HasSubstr("Not listening: "));
  EXPECT_THAT(texts.back(), HasSubstr("NamedPipe already bound"));
  // Clients still reach the first server.
  EXPECT_EQ(inChild([&] {
              CtrlCommsClientHelper client(ctrlCommsPipeName(0, 0).c_str(), os::Sid::processUser());
              return 0;
            }),
            0);
}

TEST_F(CtrlCommsTest, ProcessOfAnotherAccountIsKeptOut) {
  // Switching to another account needs root.
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("to run a client as another account");
  const plat::String name = ctrlCommsPipeName(0, 0);
  EXPECT_EQ(inChild([&] {
              // The group is changed first, because once the uid is dropped the process can no
              // longer change its group. A failure here returns 5, which keeps it apart from the
              // other outcomes.
              if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                return 5;
              try {
                // Any exception counts as being kept out; a client that gets built returns 1.
                CtrlCommsClientHelper client(name.c_str(), os::Sid::forUid(0), 1000);
                return 1;
              } catch (plat::Exception&) {
                return 0;
              }
            }),
            0);
}

TEST(CtrlCommsClient, SilentServerTimesOutAfter5000ms) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  io::FdManager loop;
  os::PipeServerParams params;
  // A listener that accepts but never answers, under a name apart from the real channel.
  params.name = plat::String(os::makeObjectName("CtrlCommsSilent", nullptr, nullptr, -1).c_str());
  os::NamedPipeListener silent(std::move(params));
  const auto start = std::chrono::steady_clock::now();
  try {
    CtrlCommsClientHelper client(silent.name(), os::Sid::processUser());
    ADD_FAILURE();
  } catch (plat::TimedOut& e) {
    EXPECT_EQ(std::string(e.str()),
              std::string("Timed out waiting for response from ") + os::AppInfo::productName());
  }
  // The client must really wait its 5000 ms; 4900 leaves a small margin for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
}

// Without a server the default client fails in the user's language.
TEST(CtrlCommsClient, NoServerFailsInTheUsersLanguage) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  plat::test::TempDir runtime;  // no server has its pipe here
  const pid_t pid = fork();
  if (pid == 0) {
    // These are set in the child only, so the parent's environment and locale stay untouched.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    loc::LocaleSetter de("de");
    const std::string expected =
        std::string("Verbindung mit ") + os::AppInfo::productName() + " fehlgeschlagen: ";
    // The child's exit code is failsWith's result: 0 only if the message is the German one.
    _exit(failsWith([] { CtrlCommsClientHelper client; }, expected.c_str()));
  }
  int status = -1;
  // A blocking wait is enough here, because the parent serves nothing.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CtrlCommsClient, ReplyReaders) {
  rdr::MemOutStream out;
  const std::string reply = "Desktop=host\nLog=*:file:100\n\nlogdir=a\\nb\\\\c\n";
  out.writeBytes(reply.data(), static_cast<int>(reply.size()));
  rdr::MemInStream in(out.data(), out.length());
  plat::ParamMap config;
  CtrlCommsClientHelper::readConfigReply(in, config);
  ASSERT_EQ(config.size(), 3u);
  EXPECT_STREQ(config[plat::String("Log")].c_str(), "*:file:100");
  EXPECT_STREQ(config[plat::String("LogDir")].c_str(), "a\nb\\c");

  // The list starts with three entries, so the test shows that the reader clears it.
  std::vector<score::ConnectionInfo> list(3);
  // Two zero bytes read as an empty list, and the reader replaces the old contents rather than
  // appending to them.
  rdr::MemInStream none(reinterpret_cast<const uint8_t*>("\0\0"), 2);
  CtrlCommsClientHelper::readConnectionsReply(none, list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace smisc

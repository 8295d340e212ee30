// The relay in the server with real helper processes: what a viewer sends reaches its helper
// and the answers come back as "CFops"; a helper that dies or cannot start is "FopsFailed".

#include <fops/FopsTexts.h>
#include <fops/SModuleFops.h>

#include <gtest/gtest.h>

#include <plat/tests/Eventually.h>

#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <os/LaunchWithPipe.h>
#include <plat/File.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/TempDir.h>
#include <rdr/FdInStream.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>
#include <rdr/testing/FeedInStream.h>
#include <score/Mode.h>
#include <score/linux/UserHelperSession.h>
#include <score/tests/FakeModuleMgr.h>

#include <set>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fops {
namespace {

using io::test::runUntil;

std::string msg(const char* type, const std::string& fields = "") {
  return std::string(1, static_cast<char>(strlen(type))) + type + fields;
}

const std::string kInit = msg("ClientInit", "\x04");
const std::string kScanRoot = msg("DirScan", std::string("\0\0\0\0\x01\x01", 6));

struct RecordingViewer : FopsViewer {
  bool sendCFops(rdr::Span m) override {
    types->push_back(std::string(reinterpret_cast<const char*>(m.data) + 1, m.data[0]));
    return true;
  }
  plat::String displayName() override { return plat::String("ann"); }
  std::vector<std::string>* types;
};

// Gives the relay's launches to a real helper, now or when the test says.
struct TestHelper : score::UserHelper {
  void launch(score::UserHelperCallback* cb, os::LaunchProcess::Config& cfg) override {
    ++launches;
    if (fail) throw plat::Exception("no helper today");
    callback = cb;
    config = cfg;
    // The sanitized helper starts slowly on a loaded machine.
    config.connectTimeoutMs = plat::test::kWaitCapMs;
    if (!deferred) finish();
  }
  void finish() {
    os::LaunchWithPipe launcher(config);
    callback->launched(this, launcher.launch());
  }
  score::UserHelperCallback* callback = nullptr;
  os::LaunchProcess::Config config;
  int launches = 0;
  bool deferred = false;
  bool fail = false;
};

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() {
    os::AppInfo::set("Nimbrel", "Kandrel");
    helperCommandLine = {plat::String(NB_NIMBREL), plat::String("-fopshelper")};
    params::helperArgs.setFromString(("FopsDir=" + root.path()).c_str(), 10);
    auto viewer = std::make_unique<RecordingViewer>();
    viewer->types = &got;
    process = std::make_unique<SFopsConnProcess>(std::move(viewer), &userHelper, nullptr);
  }
  ~RelayTest() override {
    process.reset();
    params::helperArgs.unset(10, true);
    helperCommandLine.clear();
  }

  bool send(const std::string& bytes) {
    rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
    return process->processMsg(in);
  }
  bool waitFor(const char* type, size_t count = 1) {
    return runUntil(manager, [&] {
      size_t n = 0;
      for (const std::string& t : got)
        n += t == type;
      return n >= count;
    });
  }
  pid_t helperPid() {
    auto* in = dynamic_cast<rdr::FdInStream*>(process->helperChannel().io()->getInStream());
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    getsockopt(in->getFd(), SOL_SOCKET, SO_PEERCRED, &cred, &len);
    return cred.pid;
  }

  io::FdManager manager;
  plat::test::TempDir root;
  TestHelper userHelper;
  std::vector<std::string> got;
  std::unique_ptr<SFopsConnProcess> process;
};

TEST_F(RelayTest, RelaysBothWaysAndReportsAHelperThatDied) {
  EXPECT_TRUE(send(kInit));
  ASSERT_TRUE(waitFor("ServerInit"));
  EXPECT_TRUE(send(kScanRoot));
  ASSERT_TRUE(waitFor("DirScanResult"));
  EXPECT_EQ(userHelper.launches, 1);

  pid_t pid = helperPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0) << pid;
  ASSERT_TRUE(waitFor("FopsFailed"));
  // The next message starts a fresh helper, whose session begins anew.
  EXPECT_TRUE(send(kInit));
  EXPECT_EQ(userHelper.launches, 2);
  ASSERT_TRUE(waitFor("ServerInit", 2));
  EXPECT_TRUE(send(kScanRoot));
  ASSERT_TRUE(waitFor("DirScanResult", 2));
}

TEST_F(RelayTest, BuffersWhatArrivesWhileTheHelperStarts) {
  userHelper.deferred = true;
  EXPECT_TRUE(send(kInit));
  EXPECT_TRUE(send(kScanRoot));
  EXPECT_TRUE(process->launching());
  EXPECT_EQ(userHelper.launches, 1);
  userHelper.finish();
  ASSERT_TRUE(waitFor("DirScanResult"));
  EXPECT_EQ(got, (std::vector<std::string>{"ServerInit", "DirScanResult"}));
}

// A viewer message that arrives in parts: reads take what has come, and it ends once all has.
class ArrivingMsg : public rdr::testing::FeedInStream {
 public:
  void arrive(const std::string& bytes, bool last) {
    feed(bytes);
    last_ = last;
  }
  bool atEnd() override { return last_ && nUnread() == 0 && !check(false, 1); }

 private:
  bool last_ = false;
};

TEST_F(RelayTest, EachViewerMessageStaysWholeAcrossTheStart) {
  // The helper takes one request from each of its messages: what a viewer sent while it
  // started goes in as many messages, and one still arriving goes on in its own.
  userHelper.deferred = true;
  EXPECT_TRUE(send(kInit));
  EXPECT_TRUE(send(msg("CreateFolder", std::string("\0\0\0\0\0\0\0\x04made", 12))));
  ArrivingMsg scan;
  scan.arrive(kScanRoot.substr(0, 5), false);
  EXPECT_FALSE(process->processMsg(scan));
  userHelper.finish();
  scan.arrive(kScanRoot.substr(5), true);
  EXPECT_TRUE(process->processMsg(scan));
  ASSERT_TRUE(waitFor("DirScanResult"));
  EXPECT_EQ(got, (std::vector<std::string>{"ServerInit", "CreateFolderResult", "DirScanResult"}));
  EXPECT_TRUE(plat::dirExists((root / "made").c_str()));
}

TEST_F(RelayTest, StartBufferIsCapped) {
  userHelper.deferred = true;
  std::string big = msg("DataChunk", std::string(1000000, 'x'));
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(send(big));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(send(big));
  EXPECT_EQ(got, std::vector<std::string>{"FopsFailed"});
  // Once the helper is there the viewer starts over; nothing of the dropped bytes arrives.
  userHelper.finish();
  EXPECT_TRUE(send(kInit));
  ASSERT_TRUE(waitFor("ServerInit"));
}

TEST_F(RelayTest, LaunchFailureDropsTheMessage) {
  userHelper.fail = true;
  EXPECT_TRUE(send(kInit));
  EXPECT_EQ(got, std::vector<std::string>{"FopsFailed"});
  userHelper.fail = false;
  EXPECT_TRUE(send(kInit));
  EXPECT_EQ(userHelper.launches, 2);
  ASSERT_TRUE(waitFor("ServerInit"));
}

TEST_F(RelayTest, NotificationsGoToTheUserInterface) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  struct Closed : io::MsgIpc::Callback {
    void msgIpcClosed(io::MsgIpc&) override {}
  } closed;
  io::MsgIpc server(&closed, "Ui", false, false), ui(&closed, "Ui", false, false);
  server.accept(new io::FdIo(fds[0], true, false));
  ui.accept(new io::FdIo(fds[1], true, false));
  struct Notes : io::MsgIpc::Reader {
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      int started = body.readU8();
      got.push_back(std::to_string(started) + " " + body.readString(1024).c_str());
      return true;
    }
    std::vector<std::string> got;
  } notes;
  ui.addReader("fopsNotification", &notes);
  auto viewer = std::make_unique<RecordingViewer>();
  viewer->types = &got;
  process = std::make_unique<SFopsConnProcess>(std::move(viewer), &userHelper, &server);
  EXPECT_TRUE(send(kInit));
  EXPECT_TRUE(send(msg("ClientClose")));
  ASSERT_TRUE(runUntil(manager, [&] { return notes.got.size() == 2; }));
  EXPECT_EQ(notes.got, (std::vector<std::string>{"1 ann", "0 ann"}));
}

TEST(SModuleFops, OffersTheRelayWhenItMay) {
  score::setConsoleSessionId(static_cast<int>(os::kConsoleSession));
  const bool user = score::isSessionUserLoggedOn();
  const std::set<std::string> both{"SFops", "SFopsSupported"};
  const std::set<std::string> announced{"SFopsSupported"};
  score::test::FakeModuleMgr core;
  {
    SModuleFops module(&core);
    EXPECT_EQ(core.offered, user ? both : announced);
    params::useLegacyFileTransfer.setTyped(true, 10);
    EXPECT_TRUE(core.offered.empty());
    params::useLegacyFileTransfer.unset(10, true);
    EXPECT_EQ(core.offered, user ? both : announced);

    params::disableAtLockScreen.setTyped(true, 10);
    module.sessionLocked(true);
    EXPECT_EQ(core.offered, announced);
    module.sessionLocked(false);
    EXPECT_EQ(core.offered, user ? both : announced);
    params::disableAtLockScreen.unset(10, true);

    params::shareFiles.setTyped(false, 10);
    module.update();
    EXPECT_EQ(core.offered, announced);
    params::shareFiles.unset(10, true);
  }
  EXPECT_TRUE(core.offered.empty());
  score::setConsoleSessionId(-1);
}

}  // namespace
}  // namespace fops

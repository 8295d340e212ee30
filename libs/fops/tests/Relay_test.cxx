// The relay in the server with real helper processes: what a viewer sends reaches its helper
// and the answers come back as "CFops"; a helper that dies or cannot start is "FopsFailed".

#include <fops/FopsMsgs.h>
#include <fops/FopsTexts.h>
#include <fops/SModuleFops.h>

#include <gtest/gtest.h>

#include <plat/tests/Eventually.h>

#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <kdauth/SSession.h>
#include <os/AppInfo.h>
#include <os/LaunchWithPipe.h>
#include <plat/File.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/TempDir.h>
#include <rdr/FdInStream.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>
#include <rdr/testing/FeedInStream.h>
#include <rfb/tests/Recorder.h>
#include <rfb/tests/SlowViewer.h>
#include <rfb/tests/TestProto.h>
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

// One byte with the type name's length, then the name and the raw fields, so msg("DirScan") starts
// with the byte 7.
std::string msg(const char* type, const std::string& fields = "") {
  return std::string(1, static_cast<char>(strlen(type))) + type + fields;
}

const std::string kInit = msg("ClientInit", "\x04");
const std::string kScanRoot = msg("DirScan", std::string("\0\0\0\0\x01\x01", 6));

// Records only the type name of each message the relay sends, the first byte giving its length;
// types must be set before the relay sends.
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
  // Counts every attempt, even one that throws, and keeps the callback and a copy of the config so
  // finish can run later when deferred is set.
  void launch(score::UserHelperCallback* cb, os::LaunchProcess::Config& cfg) override {
    ++launches;
    if (fail) throw plat::Exception("no helper today");
    callback = cb;
    config = cfg;
    // The sanitized helper starts slowly on a loaded machine.
    config.connectTimeoutMs = plat::test::kWaitCapMs;
    if (!deferred) finish();
  }
  // Starts the helper over a pipe and hands the result to the relay; it must follow a launch that
  // did not throw, or callback is still null.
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
  // The helper is this program's own binary run with -fopshelper, and the helper argument roots
  // its files in the temporary folder, where the tests look for them. The relay gets no
  // user-interface channel here.
  RelayTest() {
    os::AppInfo::set("Nimbrel", "Kandrel");
    helperCommandLine = {plat::String(NB_NIMBREL), plat::String("-fopshelper")};
    params::helperArgs.setFromString(("FopsDir=" + root.path()).c_str(), 10);
    auto viewer = std::make_unique<RecordingViewer>();
    viewer->types = &got;
    process = std::make_unique<SFopsConnProcess>(std::move(viewer), &userHelper, nullptr);
  }
  // The relay goes first, before the parameter and command line it was made with are undone.
  ~RelayTest() override {
    process.reset();
    params::helperArgs.unset(10, true);
    helperCommandLine.clear();
  }

  // processMsg returns false while the message is not yet whole, which the arriving-message test
  // relies on.
  bool send(const std::string& bytes) {
    rdr::MemInStream in(bytes.data(), static_cast<int>(bytes.size()));
    return process->processMsg(in);
  }
  // Runs the event loop until at least count recorded messages have this type, returning what
  // runUntil returns.
  bool waitFor(const char* type, size_t count = 1) {
    return runUntil(manager, [&] {
      size_t n = 0;
      for (const std::string& t : got)
        n += t == type;
      return n >= count;
    });
  }
  // Reads the helper's process id from the peer credentials of the helper channel's socket,
  // assuming it reads through an FdInStream. A failed getsockopt leaves the pid at zero, which the
  // caller's check catches.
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

// After a SIGKILL the relay must report FopsFailed, and the next message must launch a second
// helper.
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

// With the launch held, both messages are kept, then passed on in order once the helper is there.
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
  // Reports the end only after the last part was fed and nothing is left to read.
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
  // Only five bytes of the scan are in, so the message is not whole and the part stays pending
  // across finish.
  EXPECT_FALSE(process->processMsg(scan));
  userHelper.finish();
  scan.arrive(kScanRoot.substr(5), true);
  EXPECT_TRUE(process->processMsg(scan));
  ASSERT_TRUE(waitFor("DirScanResult"));
  EXPECT_EQ(got, (std::vector<std::string>{"ServerInit", "CreateFolderResult", "DirScanResult"}));
  // The new folder shows that CreateFolder reached the helper as a message of its own.
  EXPECT_TRUE(plat::dirExists((root / "made").c_str()));
}

// Each message is 1,000,010 bytes, so the cap, however the relay counts, lies above four of them
// (4,000,040) and below five (5,000,050). The fifth drops the buffer and reports FopsFailed at
// once.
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

// A launch that throws is reported at once and its message is not kept; the next message tries a
// new launch.
TEST_F(RelayTest, LaunchFailureDropsTheMessage) {
  userHelper.fail = true;
  EXPECT_TRUE(send(kInit));
  EXPECT_EQ(got, std::vector<std::string>{"FopsFailed"});
  userHelper.fail = false;
  EXPECT_TRUE(send(kInit));
  EXPECT_EQ(userHelper.launches, 2);
  ASSERT_TRUE(waitFor("ServerInit"));
}

// A socket pair joins the relay's user-interface channel to a reader that decodes a started byte
// and the user name. ClientInit should give a started notice with the viewer's display name, and
// ClientClose a stopped one.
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
  ui.addReader(kFopsNotification, &notes);
  auto viewer = std::make_unique<RecordingViewer>();
  viewer->types = &got;
  process = std::make_unique<SFopsConnProcess>(std::move(viewer), &userHelper, &server);
  EXPECT_TRUE(send(kInit));
  EXPECT_TRUE(send(msg("ClientClose")));
  ASSERT_TRUE(runUntil(manager, [&] { return notes.got.size() == 2; }));
  EXPECT_EQ(notes.got, (std::vector<std::string>{"1 ann", "0 ann"}));
}

// A user name longer than the user interface's notification carries is cut to what its reader
// takes, not refused there.
TEST_F(RelayTest, ALongUserNameIsCutInTheNotification) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  io::MsgIpc server(nullptr, "Ui", false, false), ui(nullptr, "Ui", false, false);
  server.accept(new io::FdIo(fds[0], true, false));
  ui.accept(new io::FdIo(fds[1], true, false));
  struct Notes : io::MsgIpc::Reader {
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      got.push_back(readFopsNotification(body));
      return true;
    }
    std::vector<FopsNotification> got;
  } notes;
  ui.addReader(kFopsNotification, &notes);
  // The name must arrive as exactly its first kMaxNotificationUser characters, and a null name as
  // an empty one.
  const std::string longName(kMaxNotificationUser + 100, 'n');
  writeFopsNotification(server, true, longName.c_str());
  writeFopsNotification(server, false, nullptr);
  ASSERT_TRUE(runUntil(manager, [&] { return notes.got.size() == 2; }));
  EXPECT_TRUE(notes.got[0].started);
  EXPECT_EQ(std::string(notes.got[0].user.c_str()), longName.substr(0, kMaxNotificationUser));
  EXPECT_FALSE(notes.got[1].started);
  EXPECT_TRUE(notes.got[1].user.empty());
}

// The relay's "CFops" protocol messages among what the viewer read, in order.
std::vector<std::string> fopsMessages(rfb::testing::SlowViewer& viewer) {
  std::vector<std::string> got;
  for (std::string& body : viewer.poll()) {
    // The type is the first two bytes, high byte first. Of type 18 only messages named CFops are
    // kept, and the 8 bytes cut are the type, the length byte and the five-letter name.
    const int type = uint8_t(body[0]) << 8 | uint8_t(body[1]);
    if (type == 18 && body.compare(2, 6,
                                   "\x05"
                                   "CFops") == 0)
      got.push_back(body.substr(8));
  }
  return got;
}

void sendFops(rfb::testing::SlowViewer& viewer, const std::string& message) {
  // Viewer messages travel the other way as type 18 named SFops.
  viewer.sendMsg(18, "\x05SFops" + message);
}

TEST_F(RelayTest, ALargeWindowOverASlowLinkKeepsTheViewer) {
  // A viewer that grants a 16 MiB window over a link that takes seconds to carry it: the
  // keep-alive sync waits behind the data, and the viewer, reading all the while, answers it
  // only once it arrives. The connection must stay, and the file arrive whole.
  const int kSize = 16 << 20;
  std::string data(kSize, '\0');
  // The pattern shifts every 4099 bytes, so it does not repeat every 256, and a chunk at the wrong
  // offset shows in the comparison.
  for (int i = 0; i < kSize; ++i)
    data[i] = char(i * 31 + i / 4099);
  root.write("big", data);

  // Registers a test protocol for version 5 for the life of this test and removes it on the way
  // out.
  struct Factory : rfb::testing::TestProtoFactory {
    Factory() : TestProtoFactory(rfb::Version(5, 0)) {
      rfb::SConnection::registerProtoFactory(5, this);
    }
    ~Factory() override { rfb::SConnection::registerProtoFactory(5, nullptr); }
  } factory;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SFopsExtViaHelper relay(&userHelper, nullptr);
  // Reads messages until processMsg returns false, taking a closed connection or a stream that
  // runs dry as the end of this round.
  struct Driver : io::IoHandler {
    void ioReadable(io::Io*) override {
      try {
        while (conn->processMsg()) {
        }
      } catch (const rfb::ConnClose&) {
      } catch (const rdr::BlockException&) {
      }
    }
    void ioWritable(io::Io*) override { conn->notifyWritable(); }
    void ioShutdown(io::Io*) override {}
    rfb::SConnection* conn;
  } driver;
  rfb::testing::Recorder rec;
  rfb::SConnection conn(&rec);
  driver.conn = &conn;
  auto* transport = new io::FdIo(fds[0], true, false);
  conn.accept(transport);
  transport->setHandler(&driver, true);
  conn.setExtensionEnabled(&relay, true);
  conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions("t")));

  // About 2 MiB a second: eight seconds for the window, against syncs every second that must be
  // answered within three.
  rfb::testing::SlowViewer viewer(fds[1], 2 << 20);
  conn.sendVersion();
  viewer.sendRaw("RFB 005.000\n");
  viewer.sendMsg(16, "\x01");
  // Keep-alive is set after the handshake: a sync each second, each answered within three, far
  // less than the eight seconds the window takes.
  ASSERT_TRUE(runUntil(manager, [&] { return conn.state == rfb::SConnection::stateInitialised; }));
  conn.setKeepAliveResponseTimeout(3);
  conn.setKeepAliveInterval(1);

  std::vector<std::string> answers;
  // Waits for the first CFops answer of this type, keeping the others in answers for later calls.
  // Returns an empty string if the viewer's link closes or the wait gives up.
  auto await = [&](const char* type) {
    std::string found;
    runUntil(manager, [&] {
      for (std::string& m : fopsMessages(viewer))
        answers.push_back(std::move(m));
      for (auto i = answers.begin(); i != answers.end(); ++i) {
        if (size_t((*i)[0]) == strlen(type) && i->compare(1, strlen(type), type) == 0) {
          found = *i;
          answers.erase(i);
          return true;
        }
      }
      return viewer.closed();
    });
    return found;
  };
  sendFops(viewer, msg("ClientInit", "\x04"));
  ASSERT_FALSE(await("ServerInit").empty());
  sendFops(viewer, msg("DownloadFile", std::string(8, '\0') + std::string("\0\0\0\x03"
                                                                          "big",
                                                                          7)));
  ASSERT_FALSE(await("DownloadFileResult").empty());
  std::string window;
  // The window goes out as eight bytes, high byte first.
  for (int shift = 56; shift >= 0; shift -= 8)
    window += char(uint64_t(kSize) >> shift);
  sendFops(viewer, msg("DataReq", std::string(8, '\0') + window));
  std::string got;
  while (got.size() < data.size()) {
    const std::string chunk = await("DataChunk");
    ASSERT_FALSE(chunk.empty()) << "after " << got.size() << " bytes"
                                << (viewer.closed() ? ": the connection was closed" : "");
    // Type, id, position, length, bytes.
    got += chunk.substr(1 + 9 + 8 + 8 + 4);
  }
  EXPECT_TRUE(got == data);
  EXPECT_FALSE(viewer.closed());
  EXPECT_NE(conn.state, rfb::SConnection::stateClosed) << conn.closeReason.reason();

  // A viewer that stops reading altogether answers nothing: that still ends the connection.
  sendFops(viewer, msg("Complete", std::string(8, '\0')));
  sendFops(viewer, msg("DownloadFile", std::string(8, '\0') + std::string("\0\0\0\x03"
                                                                          "big",
                                                                          7)));
  sendFops(viewer, msg("DataReq", std::string(8, '\0') + window));
  // The viewer is no longer polled, so its syncs go unanswered and the connection must close for
  // that reason.
  EXPECT_TRUE(runUntil(manager, [&] { return conn.state == rfb::SConnection::stateClosed; }));
  EXPECT_STREQ(conn.closeReason.reason(), "NoKeepAliveResponse");
  conn.setExtensionEnabled(&relay, false);
}

// SFops is offered only while a user is logged on, SFopsSupported either way. Legacy transfer
// withdraws both. A lock with disableAtLockScreen, or file sharing off plus an update, leaves only
// SFopsSupported, and destroying the module withdraws all.
TEST(SModuleFops, OffersTheRelayWhenItMay) {
  // Points the module at the console session; it is reset to -1 at the end.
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

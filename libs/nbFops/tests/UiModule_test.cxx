// The file browser end to end: a scripted viewer speaks "Fops" to the server's module, which
// relays to the user-interface process's module over a real "Ui" channel; that module reads this
// computer's folders and answers. Then the user-interface module alone: the status line it shows
// in the connected dialog, on a hand-driven clock, and the reports it sends the server.

#include <nbFops/SModuleFops.h>
#include <nbFops/SUiModuleFops.h>

#include <nbFops/MountedVolumes.h>

#include <rfb/tests/ConnTestBase.h>
#include <score/tests/FakeModuleMgr.h>

#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <kdauth/SSession.h>
#include <loc/LocaleSetter.h>
#include <plat/ManualClock.h>
#include <plat/tests/TempDir.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>
#include <rdr/MemIoStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace nbFops {
namespace {

using rdr::testing::contents;

std::string str(const std::string& s) {
  rdr::MemOutStream os;
  os.writeString(s.c_str());
  return contents(os);
}
std::string u32(uint32_t v) {
  return rdr::testing::bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}
std::string shortStr(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}
// A "Fops" message body: the type and the fields.
std::string msg(const char* type, const std::string& fields = "") {
  return shortStr(type) + fields;
}
bool has(const std::string& out, const std::string& part) {
  return out.find(part) != std::string::npos;
}

// The user-interface process as its modules see it: the channel to the server.
struct App : sui::SUiModuleMgr {
  explicit App(io::MsgIpc* channel) : channel(channel) {}
  io::MsgIpc* serverChannel() override { return channel; }
  sui::ServerComms* serverComms() override { return nullptr; }
  io::MsgIpc* channel;
};

struct Closed : io::MsgIpc::Callback {
  void msgIpcClosed(io::MsgIpc&) override {}
};

// What the connected dialog is told, one line per call; "-" for a hidden line.
struct Line : SUiModuleFopsCallback {
  void setTransferText(const char* text) override { shown.push_back(text ? text : "-"); }
  std::vector<std::string> shown;
};

bool join(io::MsgIpc& serverEnd, io::MsgIpc& uiEnd, score::test::FakeModuleMgr& core) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  serverEnd.accept(new io::FdIo(fds[0], true, false));
  uiEnd.accept(new io::FdIo(fds[1], true, false));
  core.ui = &serverEnd;
  return true;
}

// The server's module and the user-interface module joined by a socket pair, the viewer of
// rfb::testing::ConnTest connected to the server's "Fops" extension with the right t.
class BrowserTest : public rfb::testing::ConnTest {
 protected:
  BrowserTest() {
    EXPECT_TRUE(joined);
    connect("RFB 005.000\n");
    grant("t");
    server.extension().setActive(&conn, true);
    ui.setFopsCallback(&line);
  }
  ~BrowserTest() override { server.extension().setActive(&conn, false); }

  void grant(const char* perms) {
    conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(perms)));
  }
  // The viewer sends a "Fops" message.
  void viewerSends(const std::string& body) {
    rdr::MemInStream in(body.data(), int(body.size()));
    EXPECT_TRUE(server.extension().processMsg(in, &conn));
  }
  // What the viewer hears until it has a message of that type.
  std::string viewerAwaits(const char* type) {
    std::string out;
    io::test::runUntil(manager, [&] {
      out += io.take();
      return has(out, msg(type));
    });
    return out;
  }

  io::FdManager manager{true};  // beside the connection's timers
  Closed closed;
  io::MsgIpc serverEnd{&closed, "Ui", false, false};
  io::MsgIpc uiEnd{&closed, "server", false, false};
  score::test::FakeModuleMgr core;
  // Before the modules, which register their readers as they are made.
  bool joined = join(serverEnd, uiEnd, core);
  App app{&uiEnd};
  SModuleFops server{&core};
  SUiModuleFops ui{&app};
  Line line;
};

TEST_F(BrowserTest, TheViewerBrowsesTheComputerItsVolumesAndFolders) {
  // The top level is the computer; below it the volumes, then a folder's folders or files.
  viewerSends(msg("ListRoots"));
  std::string out = viewerAwaits("RootsResult");
  FileSystemRootEntry computer;
  EXPECT_TRUE(has(out, str(computer.name.c_str()))) << "the computer entry";

  viewerSends(msg("ListSubdirs", str("/")));
  out = viewerAwaits("SubdirsResult");
  for (const MountedVolume& volume : getMountedVolumes()) {
    if (volume.path == "/") continue;
    EXPECT_TRUE(has(out, str(volume.path.c_str()))) << volume.path.c_str();
  }

  plat::test::TempDir dir;
  const std::string root = dir.path();
  mkdir((root + "/photos").c_str(), 0700);
  mkdir((root + "/photos/2024").c_str(), 0700);
  dir.write("notes.txt", "hello");
  viewerSends(msg("ListSubdirs", str(root)));
  out = viewerAwaits("SubdirsResult");
  EXPECT_TRUE(has(out, str(root + "/photos")));
  EXPECT_FALSE(has(out, "notes.txt"));
  viewerSends(msg("ListFiles", str(root) + '\x01'));
  out = viewerAwaits("FilesResult");
  EXPECT_TRUE(has(out, str(root + "/notes.txt")));
  EXPECT_FALSE(has(out, str(root + "/photos")));

  // A folder that is not there answers with its error, not silence.
  viewerSends(msg("ListSubdirs", str(root + "/gone")));
  out = viewerAwaits("SubdirsResult");
  EXPECT_TRUE(has(out, shortStr("NotFound") + str(root + "/gone")));
}

TEST_F(BrowserTest, AViewerWithoutTheRightIsNotServed) {
  grant("s");
  viewerSends(msg("ListRoots"));
  viewerSends(msg("ListSubdirs", str("/")));
  // The user-interface process hears nothing: a request the server refused would be answered
  // after it, and the viewer would see a listing.
  grant("t");
  viewerSends(msg("ListFiles", str("/nonexistent-folder") + '\x00'));
  const std::string out = viewerAwaits("FilesResult");
  EXPECT_FALSE(has(out, msg("RootsResult")));
  EXPECT_FALSE(has(out, msg("SubdirsResult")));
  EXPECT_TRUE(server.extension().pendingRequests().empty());
}

// --- the user-interface module alone ----------------------------------------------------------

// The module on a channel whose far end records every message as "name:body".
class UiModuleTest : public ::testing::Test {
 protected:
  UiModuleTest() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    serverEnd.accept(new io::FdIo(fds[0], true, false));
    uiEnd.accept(new io::FdIo(fds[1], true, false));
    serverEnd.addReader(nullptr, &heard);
    module.setFopsCallback(&line);
  }

  struct Heard : io::MsgIpc::Reader {
    bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
      std::string bytes;
      while (!body.atEnd())
        bytes.push_back(char(body.readU8()));
      got.push_back(std::string(name) + ":" + bytes);
      return true;
    }
    std::vector<std::string> got;
  } heard;

  // The server sends a message to the module.
  template <typename Fields>
  void serverSends(const char* name, const Fields& fields) {
    rdr::FramedOutStream& os = serverEnd.writeMsg(name);
    fields(os);
    os.endMsg(true);
  }
  // What the server heard once it has count messages (real time: a test's clock may stand).
  std::vector<std::string> serverHears(size_t count) {
    io::test::runUntilReal(manager, [&] { return heard.got.size() >= count; });
    return std::exchange(heard.got, {});
  }
  void runTimers() { plat::TimerManager::current().processTimers(); }

  loc::LocaleSetter english{"en"};
  plat::TimerManager timers;
  io::FdManager manager{true};
  Closed closed;
  io::MsgIpc serverEnd{&closed, "Ui", false, false};
  io::MsgIpc uiEnd{&closed, "server", false, false};
  App app{&uiEnd};
  SUiModuleFops module{&app};
  Line line;
};

TEST_F(UiModuleTest, TheStatusLineShowsEachBatchAndHidesTenSecondsAfterItsEnd) {
  plat::ManualClock clock;
  FtCallbacks& jobs = module.callbacks();
  jobs.shareStarted(1, {}, {plat::String("a.txt")});
  jobs.shareCompleted(1);
  EXPECT_EQ(line.shown,
            (std::vector<std::string>{"Transferring files", "File transfer succeeded"}));

  // A new job 5 s later replaces the outcome, and the old hide never comes.
  clock.advanceMs(5000);
  runTimers();
  jobs.shareStarted(2, {}, {plat::String("b.txt")});
  clock.advanceMs(6000);
  runTimers();
  EXPECT_EQ(line.shown.back(), "Transferring files");

  jobs.shareFailed(2, "WriteFailed");
  EXPECT_EQ(line.shown.back(), "File transfer failed");
  clock.advanceMs(SUiModuleFops::kClearMs - 1);
  runTimers();
  EXPECT_EQ(line.shown.back(), "File transfer failed");
  clock.advanceMs(1);
  runTimers();
  EXPECT_EQ(line.shown.back(), "-");
  line.shown.clear();

  // With no dialog attached nothing shows, and the timer still runs out.
  module.setFopsCallback(nullptr);
  jobs.shareStarted(3, {}, {plat::String("c.txt")});
  jobs.shareCompleted(3);
  clock.advanceMs(SUiModuleFops::kClearMs);
  runTimers();
  EXPECT_TRUE(line.shown.empty());
  EXPECT_FALSE(plat::TimerManager::current().hasPending());
}

TEST_F(UiModuleTest, TheViewersReportsReachTheServerForKnownTransfersOnly) {
  // An incoming share that the viewer announced: its start and its end with the saved paths.
  serverSends("FopsDownloadStarted", [](rdr::OutStream& os) {
    os.writeU32(70);
    os.writeU32(7);
  });
  serverSends("FopsDownloadCompleted", [](rdr::OutStream& os) { os.writeU32(70); });
  EXPECT_TRUE(
      io::test::runUntilReal(manager, [&] { return module.callbacks().pendingViewerJob(); }));
  FtCallbacks& jobs = module.callbacks();
  jobs.shareStarted(5, {}, {plat::String("a")});
  jobs.itemStarted(5, "/home/u/a");
  jobs.itemSaved(5, "/home/u/a (1)");
  jobs.shareCompleted(5);
  EXPECT_EQ(serverHears(2), (std::vector<std::string>{
                                "FopsPeerUploadStarted:" + u32(5) + u32(7),
                                "FopsPeerUploadCompleted:" + u32(5) + u32(1) + str("/home/u/a") +
                                    str("/home/u/a (1)"),
                            }));

  // An empty request cannot be offered: its error has no text.
  serverSends("FopsDownload", [](rdr::OutStream& os) {
    os.writeU32(9);
    os.writeU32(0);
  });
  EXPECT_EQ(serverHears(1), std::vector<std::string>{"FopsPeerDownloadError:" + u32(9) + '\0'});

  // Outgoing shares that no request started, and reports on unknown shares, are dropped.
  jobs.uploadStarted(nullptr, 12, {{plat::String("x"), 1, false}});
  jobs.uploadFileDone(12);
  serverSends("FopsUploadCompleted", [](rdr::OutStream& os) { os.writeU32(12); });
  serverSends("FopsUploadError", [](rdr::OutStream& os) {
    os.writeU32(13);
    os.writeShortString("DiskFull");
  });
  serverSends("FopsListFiles", [](rdr::OutStream& os) {
    os.writeString("/nonexistent-folder");
    os.writeU8(1);
  });
  const std::vector<std::string> got = serverHears(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 16), "FopsFilesResult:");
}

}  // namespace
}  // namespace nbFops

// The file browser end to end: a scripted viewer speaks "Fops" to the server's module, which
// relays to the user-interface process's module over a real "Ui" channel; that module reads this
// computer's folders and answers. Then the user-interface module alone: the status line it shows
// in the connected dialog, on a hand-driven clock, and the reports it sends the server.

#include <nbFops/SModuleFops.h>
#include <nbFops/SUiModuleFops.h>

#include <nbFops/MountedVolumes.h>

#include <ft/FtParams.h>
#include <ft/tests/FtLink.h>
#include <ft/tests/RelayLink.h>

#include <rfb/tests/ConnTestBase.h>
#include <score/tests/FakeModuleMgr.h>

#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <kdauth/SSession.h>
#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <plat/ManualClock.h>
#include <plat/tests/FileSizeLimit.h>
#include <plat/tests/TempDir.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>
#include <rdr/MemIoStream.h>
#include <rdr/testing/Bytes.h>

#include <nbFops/FopsLinkMsgs.h>
#include <nbFops/tests/FopsWire.h>
#include <nbFops/tests/UiChannel.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nbFops {
namespace {

using rdr::testing::contents;

using test::has;
using test::msg;
using test::shortStr;
using test::str;
using test::u32;

// The user-interface process as its modules see it: the channel to the server.
struct App : sui::SUiModuleMgr {
  explicit App(io::MsgIpc* channel) : channel(channel) {}
  io::MsgIpc* serverChannel() override { return channel; }
  sui::ServerComms* serverComms() override { return nullptr; }
  io::MsgIpc* channel;
};

// What the connected dialog is told, one line per call; "-" for a hidden line.
struct Line : SUiModuleFopsCallback {
  void setTransferText(const char* text) override { shown.push_back(text ? text : "-"); }
  std::vector<std::string> shown;
};

// The server's module and the user-interface module joined by a socket pair, the viewer of
// rfb::testing::ConnTest connected to the server's "Fops" extension with the right t.
class BrowserTest : public rfb::testing::ConnTest {
 protected:
  BrowserTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("NbFopsTest", "Kandrel");  // names the pipes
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
    io::test::runUntilReal(manager, [&] {
      out += io.take();
      return has(out, msg(type));
    });
    return out;
  }

  loc::LocaleSetter english{"en"};
  io::FdManager manager{true};  // beside the connection's timers
  score::test::FakeModuleMgr core;
  test::UiChannel channel{&core};
  App app{&channel.uiEnd};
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

TEST_F(BrowserTest, TheServersRelayTakesTheLinkOfferedByTheUserInterfaceProcess) {
  server.updateStatus(&core);
  EXPECT_TRUE(io::test::runUntilReal(manager, [&] {
    return server.proxy().connectionCount() == 1 && ui.proxy().connectionCount() == 1;
  }));
}

// The viewer's end of file transfer takes the link that the server opens to the user-interface
// process in place of the server's relay, so the file data runs straight between the viewer's
// extension and the user-interface process.
class TransferTest : public BrowserTest {
 protected:
  TransferTest() {
    ft::params::fetchDir.setFromString("?", 10);
    viewerFt.setConnectionManager(&own);
    server.setFileDataAcceptor(&viewerFt);
    viewerFolder.directory = plat::String(viewerDir.c_str());
    viewerFolder.autoDownloader = &viewerAuto;
    viewerAuto.setGetDirCallback(&viewerFolder);
    server.updateStatus(&core);  // "FopsUi": the user-interface process listens
    EXPECT_TRUE(io::test::runUntilReal(manager, [&] {
      return viewerFt.connectionCount() == 1 && ui.proxy().connectionCount() == 1;
    }));
  }
  ~TransferTest() override {
    viewerFt.closeAllConnections();
    ui.proxy().closeAllConnections();
    ft::params::fetchDir.unset(10, false);
  }
  bool run(const std::function<bool()>& done) { return io::test::runUntilReal(manager, done); }
  rfb::Connection* viewerLink() { return viewerFt.connections().front().get(); }

  plat::test::TempDir viewerDir, here;
  ft::testing::OwnManagers own;
  ft::ProxyExtension viewerFt;
  ft::ActiveShareAutoDownloader viewerAuto{&viewerFt, nullptr};
  Downloader viewerFolder;
  plat::ManualClock clock;
};

TEST_F(TransferTest, TheTechnicianFetchesFilesAndTheLineShowsItUntilTenSecondsAfter) {
  here.write("report.txt", ft::testing::randomBytes(300000, 1));
  mkdir((here / "photos").c_str(), 0700);
  here.write("photos/a.jpg", ft::testing::randomBytes(5000, 2));
  Paths request;
  request.id = 9;
  request.push_back(plat::String((here / "report.txt").c_str()));
  request.push_back(plat::String((here / "photos").c_str()));
  rdr::MemOutStream os;
  request.write(os);
  viewerSends(msg("DownloadFiles", contents(os)));

  std::string out = viewerAwaits("DownloadCompleted");
  EXPECT_TRUE(has(out, msg("DownloadStarted", u32(9))));
  EXPECT_TRUE(has(out, msg("DownloadCompleted", u32(9))));
  ASSERT_TRUE(run([&] { return viewerAuto.downloader().downloadCount() == 0; }));
  EXPECT_EQ(ft::testing::treeDifference(ft::testing::treeOf(viewerDir.path()),
                                        ft::testing::treeOf(here.path())),
            "");
  EXPECT_EQ(line.shown, std::vector<std::string>{"Transferring files"});

  // The viewer says it has the share: the batch is over.
  const size_t at = out.find(msg("DownloadStarted", u32(9)));
  const std::string shareId = out.substr(at + msg("DownloadStarted", u32(9)).size(), 4);
  viewerSends(msg("UploadCompleted", shareId));
  ASSERT_TRUE(run([&] { return line.shown.size() == 2; }));
  EXPECT_EQ(line.shown.back(), "File transfer succeeded");
  clock.advanceMs(SUiModuleFops::kClearMs - 1);
  io::test::runFor(manager, 0);
  EXPECT_EQ(line.shown.back(), "File transfer succeeded");
  clock.advanceMs(1);
  ASSERT_TRUE(run([&] { return line.shown.back() == "-"; }));

  // A path that cannot be read is refused with its reason.
  request.id = 10;
  request.assign({plat::String((here / "gone").c_str())});
  rdr::MemOutStream again;
  request.write(again);
  viewerSends(msg("DownloadFiles", contents(again)));
  out = viewerAwaits("DownloadError");
  EXPECT_TRUE(has(out, msg("DownloadError", u32(10))));
}

TEST_F(TransferTest, TheTechnicianSendsFilesIntoTheChosenFolderWithoutOverwriting) {
  here.write("notes.txt", "mine");
  plat::test::TempDir sent;
  sent.write("notes.txt", ft::testing::randomBytes(70000, 3));
  mkdir((sent / "photos").c_str(), 0700);
  sent.write("photos/b.png", ft::testing::randomBytes(9000, 4));

  viewerSends(msg("UploadFiles", str(here.path())));
  viewerSends(msg("DownloadStarted", u32(70) + u32(7)));
  ASSERT_TRUE(run([&] { return ui.callbacks().pendingViewerJob() == 70; }));
  ft::UploadManager* uploads = viewerFt.getUploadManager(viewerLink());
  const uint32_t shareId = uploads->addShellItems(
      {plat::String((sent / "notes.txt").c_str()), plat::String((sent / "photos").c_str())},
      nullptr);
  ASSERT_NE(shareId, 0u);
  // Without the server's relay the share keeps its id on the link; the server's reports on it
  // find it here and take it out.
  server.forwardedShares()[shareId] = shareId;

  ASSERT_TRUE(run([&] { return line.shown.size() == 2; }));
  EXPECT_EQ(line.shown,
            (std::vector<std::string>{"Transferring files", "File transfer succeeded"}));
  EXPECT_EQ(here.read("notes.txt"), "mine");
  EXPECT_EQ(here.read("notes (1).txt"), sent.read("notes.txt"));
  EXPECT_EQ(here.read("photos/b.png"), sent.read("photos/b.png"));
  EXPECT_TRUE(run([&] { return server.forwardedShares().empty(); })) << "the completion report";

  clock.advanceMs(SUiModuleFops::kClearMs);
  ASSERT_TRUE(run([&] { return line.shown.back() == "-"; }));
}

TEST_F(TransferTest, FilesSentOntoAFullDiskLeaveNothingBehind) {
  here.write("big.bin", "mine");
  plat::test::TempDir sent;
  sent.write("big.bin", ft::testing::randomBytes(3 << 20, 5));
  viewerSends(msg("UploadFiles", str(here.path())));
  viewerSends(msg("DownloadStarted", u32(71) + u32(7)));
  ASSERT_TRUE(run([&] { return ui.callbacks().pendingViewerJob() == 71; }));
  plat::test::FileSizeLimit full(1 << 20);
  ft::UploadManager* uploads = viewerFt.getUploadManager(viewerLink());
  const uint32_t shareId =
      uploads->addShellItems({plat::String((sent / "big.bin").c_str())}, nullptr);
  ASSERT_NE(shareId, 0u);
  server.forwardedShares()[shareId] = shareId;

  ASSERT_TRUE(run([&] { return line.shown.size() == 2; }));
  EXPECT_EQ(line.shown.back(), "File transfer failed");
  // The half-written "big (1).bin.part" goes with the failure; what was there stays.
  const std::map<std::string, std::string> before{{"big.bin", "mine"}};
  EXPECT_TRUE(run([&] { return ft::testing::treeOf(here.path()) == before; }))
      << ft::testing::treeOf(here.path()).size() << " items";
}

// --- the user-interface module alone ----------------------------------------------------------

// The module on a channel whose far end records every message as "name:body".
class UiModuleTest : public ::testing::Test {
 protected:
  UiModuleTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("NbFopsTest", "Kandrel");  // names the pipes
    channel.serverEnd.addReader(nullptr, &heard);
    module.setFopsCallback(&line);
  }

  test::Heard heard;

  // The server sends a message to the module.
  template <typename Fields>
  void serverSends(const char* name, const Fields& fields) {
    rdr::FramedOutStream& os = channel.serverEnd.writeMsg(name);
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
  test::UiChannel channel;
  App app{&channel.uiEnd};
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

TEST_F(UiModuleTest, EachServerProcessGetsAFreshLinkWhileFileTransferIsAvailable) {
  plat::ManualClock clock;
  auto fopsUi = [&](const char* serverId, bool available) {
    serverSends(linkmsg::kFopsUi, [&](rdr::OutStream& os) {
      os.writeShortString(serverId);
      os.writeU8(available);
    });
    // The next message answers after it.
    serverSends(linkmsg::kListRoots, [](rdr::OutStream&) {});
    std::vector<std::string> got;
    io::test::runUntilReal(manager, [&] {
      for (std::string& m : std::exchange(heard.got, {}))
        got.push_back(m.substr(0, m.find(':')) == linkmsg::kEndpoint ? m
                                                                     : m.substr(0, m.find(':')));
      return !got.empty() && got.back() == linkmsg::kRootsResult;
    });
    got.pop_back();
    return got;
  };
  EXPECT_TRUE(fopsUi("A", false).empty());
  EXPECT_FALSE(module.listener().isListening());

  const std::vector<std::string> first = fopsUi("A", true);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(module.listener().isListening());
  EXPECT_TRUE(fopsUi("A", true).empty());
  const std::vector<std::string> second = fopsUi("B", true);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]) << "a new pipe name and nonce";
  EXPECT_TRUE(fopsUi("B", false).empty());
  EXPECT_FALSE(module.listener().isListening());

  // A server that never connects: the pipe goes after 10 s and is not opened again for it.
  ASSERT_EQ(fopsUi("B", true).size(), 1u);
  clock.advanceMs(ft::HelperProcessListen::kVerifyTimeoutMs);
  runTimers();
  EXPECT_FALSE(module.listener().isListening());
  EXPECT_TRUE(fopsUi("B", true).empty());
  EXPECT_FALSE(module.listener().isListening());
}

TEST_F(UiModuleTest, TheViewersReportsReachTheServerForKnownTransfersOnly) {
  // An incoming share that the viewer announced: its start and its end with the saved paths.
  serverSends(linkmsg::kDownloadStarted, [](rdr::OutStream& os) {
    os.writeU32(70);
    os.writeU32(7);
  });
  serverSends(linkmsg::kDownloadCompleted, [](rdr::OutStream& os) { os.writeU32(70); });
  EXPECT_TRUE(
      io::test::runUntilReal(manager, [&] { return module.callbacks().pendingViewerJob(); }));
  FtCallbacks& jobs = module.callbacks();
  jobs.shareStarted(5, {}, {plat::String("a")});
  jobs.itemStarted(5, "/home/u/a");
  jobs.itemSaved(5, "/home/u/a (1)");
  jobs.shareCompleted(5);
  EXPECT_EQ(serverHears(2), (std::vector<std::string>{
                                std::string(linkmsg::kPeerUploadStarted) + ":" + u32(5) + u32(7),
                                std::string(linkmsg::kPeerUploadCompleted) + ":" + u32(5) + u32(1) +
                                    str("/home/u/a") + str("/home/u/a (1)"),
                            }));

  // An empty request cannot be offered: its error has no text.
  serverSends(linkmsg::kDownload, [](rdr::OutStream& os) {
    os.writeU32(9);
    os.writeU32(0);
  });
  EXPECT_EQ(serverHears(1), std::vector<std::string>{std::string(linkmsg::kPeerDownloadError) +
                                                     ":" + u32(9) + '\0'});

  // Outgoing shares that no request started, and reports on unknown shares, are dropped.
  jobs.uploadStarted(nullptr, 12, {{plat::String("x"), 1, false}});
  jobs.uploadFileDone(12);
  serverSends(linkmsg::kUploadCompleted, [](rdr::OutStream& os) { os.writeU32(12); });
  serverSends(linkmsg::kUploadError, [](rdr::OutStream& os) {
    os.writeU32(13);
    os.writeShortString("DiskFull");
  });
  serverSends(linkmsg::kListFiles, [](rdr::OutStream& os) {
    os.writeString("/nonexistent-folder");
    os.writeU8(1);
  });
  const std::vector<std::string> got = serverHears(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 16), std::string(linkmsg::kFilesResult) + ":");
}

}  // namespace
}  // namespace nbFops

// The relay in one process: a scripted viewer, the server's extensions and the relay, and the
// user-interface process's extension with its file manager and auto-downloader, joined by
// local sockets. Shares go both ways through the relay; withdrawals, a closed link and an
// aborted file reach the other side.

#include <ft/ActiveShareAutoDownloader.h>
#include <ft/linux/PosixFileTransferManager.h>
#include <ft/tests/RelayLink.h>

#include <plat/tests/LogTestDest.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ft {
namespace {

using namespace ft::testing;

class RelayTest : public ::testing::Test, protected ServerSide {
 protected:
  ~RelayTest() override {
    uiExt.closeAllConnections();
    proxyExt.closeAllConnections();
  }

  void connectLink() {
    os::PipePair pair = os::pipePair();
    proxyExt.accept(std::exchange(pair.first, nullptr));
    uiExt.accept(std::exchange(pair.second, nullptr));
  }

  // Downloads what becomes the viewer's active share into viewerDir.
  struct ViewerDownloads : Extension::ShareCallback {
    explicit ViewerDownloads(const std::string& dir) : dir(dir) { sd.setCallback(&reports); }
    void shareActivated(ShareProxy* share) override { sd.download(share, dir.c_str()); }
    std::string dir;
    Reports reports;
    ShareDownloader sd;
  };

  plat::test::TempDir src;
  plat::test::TempDir fetch;
  plat::test::ParamSetting fetchDir{"FetchDir", fetch.c_str()};
  ProxyExtension uiExt;
  PosixFileTransferManager uiFiles{&uiExt};
  ActiveShareAutoDownloader autoDownloader{&uiExt, nullptr};
  Reports uiReports;
};

TEST_F(RelayTest, AViewersTreeLandsBesideWhatIsThere) {
  autoDownloader.downloader().setCallback(&uiReports);
  mkdir((src.path() + "/tree").c_str(), 0755);
  mkdir((src.path() + "/tree/sub").c_str(), 0755);
  writeFile(src.path() + "/tree/a.txt", randomBytes(100000, 1));
  writeFile(src.path() + "/tree/sub/b.bin", randomBytes(3 << 20, 2));
  writeFile(src.path() + "/report.pdf", "new report");
  mkdir((fetch.path() + "/tree").c_str(), 0755);
  writeFile(fetch.path() + "/tree/a.txt", "old");
  writeFile(fetch.path() + "/report.pdf", "old report");

  connectLink();
  ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  ASSERT_NE(viewerUploads()->addShellItems({plat::String((src.path() + "/tree").c_str()),
                                            plat::String((src.path() + "/report.pdf").c_str())},
                                           nullptr),
            0u);
  ASSERT_TRUE(run([&] { return uiReports.completed == 1 || !uiReports.failures.empty(); }));
  EXPECT_TRUE(uiReports.failures.empty()) << uiReports.failures[0];

  auto got = treeOf(fetch.path());
  EXPECT_EQ(got["tree/a.txt"], "old");
  EXPECT_EQ(got["report.pdf"], "old report");
  EXPECT_EQ(got["report (1).pdf"], "new report");
  auto sent = treeOf(src.path() + "/tree");
  auto landed = treeOf(fetch.path() + "/tree (1)");
  EXPECT_EQ(treeDifference(landed, sent), "");
  // The relay took the share back from the user-interface side once it was fetched.
  EXPECT_TRUE(run([&] { return !relay.uploadManagerOf(&proxyExt)->hasUploads(); }));
}

TEST_F(RelayTest, AUserSharedTreeReachesTheViewerUnchanged) {
  plat::test::TempDir viewerDir;
  ViewerDownloads viewerSide(viewerDir.path());
  viewerExt.addShareCallback(&viewerSide);
  mkdir((src.path() + "/pics").c_str(), 0755);
  mkdir((src.path() + "/pics/2024").c_str(), 0755);
  writeFile(src.path() + "/pics/2024/one.jpg", randomBytes(700000, 3));
  writeFile(src.path() + "/pics/empty", "");
  // A link back up the tree is sent as an empty folder, not walked for ever.
  ASSERT_EQ(symlink((src.path() + "/pics").c_str(), (src.path() + "/pics/2024/loop").c_str()), 0);

  connectLink();
  ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  ASSERT_NE(uiFiles.getUploadManager()->addShellItems(
                {plat::String((src.path() + "/pics").c_str())}, nullptr),
            0u);
  ASSERT_TRUE(run(
      [&] { return viewerSide.reports.completed == 1 || !viewerSide.reports.failures.empty(); }));
  viewerExt.removeShareCallback(&viewerSide);
  EXPECT_TRUE(viewerSide.reports.failures.empty()) << viewerSide.reports.failures[0];
  auto sent = treeOf(src.path() + "/pics");
  sent["2024/loop"] = "/";
  EXPECT_EQ(treeDifference(treeOf(viewerDir.path() + "/pics"), sent), "");
}

TEST_F(RelayTest, WithdrawalsReachEveryCopy) {
  connectLink();
  ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  for (int i = 0; i < 200; ++i)
    writeFile(src.path() + "/f" + std::to_string(i), "x");
  std::vector<plat::String> items;
  for (int i = 0; i < 200; ++i)
    items.emplace_back((src.path() + "/f" + std::to_string(i)).c_str());
  ProxyConn* uiConn = uiExt.connections().front().get();

  struct Activations : Extension::ShareCallback {
    void shareActivated(ShareProxy*) override { ++count; }
    int count = 0;
  } activations;
  uiExt.addShareCallback(&activations);

  // Withdrawn while the relay is still listing it: nothing reaches the other side. The next
  // share, sent after it on the same streams, shows that nothing of it was on its way.
  UploadManager* up = viewerUploads();
  const uint32_t early = up->addShellItems(items, nullptr);
  viewerExt.withdrawShare(up, early);
  ASSERT_TRUE(run([&] { return !viewerUploads()->withdrawalPending(viewer.get()); }));
  EXPECT_EQ(uiExt.getActiveShare(), nullptr);
  EXPECT_TRUE(relay.publishedIds().empty());

  // Withdrawn once published: the copy goes from the user-interface side too.
  const uint32_t late = up->addShellItems(items, nullptr);
  ASSERT_TRUE(run([&] { return uiExt.getActiveShare() != nullptr; }));
  EXPECT_EQ(activations.count, 1);
  EXPECT_EQ(relay.publishedIds().size(), 1u);
  EXPECT_EQ(relay.publishedIds().begin()->second, late);
  viewerExt.withdrawShare(up, late);
  ASSERT_TRUE(run([&] { return uiExt.getActiveShare() == nullptr; }));
  EXPECT_TRUE(relay.publishedIds().empty());

  // A share never published here, and share 0, send no withdrawal.
  DownloadManager* fromViewer = facingExt.getDownloadManager(facing.get());
  for (uint32_t id : {0u, 777u}) {
    relay.withdawShare(id, fromViewer);
    EXPECT_FALSE(relay.uploadManagerOf(&proxyExt)->withdrawalPending(uiConn)) << id;
  }
  uiExt.removeShareCallback(&activations);
}

TEST_F(RelayTest, WhenTheLinkClosesItsSharesGoAndFilesFail) {
  connectLink();
  ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  writeFile(src.path() + "/doc.txt", "contents");
  uiFiles.getUploadManager()->addShellItems({plat::String((src.path() + "/doc.txt").c_str())},
                                            nullptr);
  ASSERT_TRUE(run([&] { return viewerExt.getActiveShare() != nullptr; }));
  ShareProxy::Ref held = viewerExt.getActiveShare();

  uiExt.closeAllConnections();
  ASSERT_TRUE(run([&] { return proxyExt.connectionCount() == 0; }));
  ASSERT_TRUE(run([&] { return viewerExt.getActiveShare() == nullptr; }));
  EXPECT_TRUE(relay.publishedIds().empty());

  // The viewer still asks for a file of the share it holds.
  struct Sink : DownloadManager::Stream {
    uint64_t windowEnd() override { return 1 << 20; }
    void write(const uint8_t*, int) override {}
    void close(const char* text) override { closed = text; }
    std::string closed = "-";
  } sink;
  const FileId id{held->getShareId(), 0};
  viewerDownloads()->addStream(id, &sink);
  viewerDownloads()->requestFile(id, "doc.txt", 0, UINT64_MAX);
  viewerExt.scheduleWriteMsg(viewer.get());
  ASSERT_TRUE(run([&] { return sink.closed != "-"; }));
  // The copy was withdrawn, so the file is refused rather than sent from nowhere.
  EXPECT_EQ(sink.closed, "File not shared: doc.txt");
}

TEST_F(RelayTest, AnAbortedFileIsAbortedAtItsSource) {
  autoDownloader.downloader().setCallback(&uiReports);
  writeFile(src.path() + "/big.bin", randomBytes(16 << 20, 4));
  connectLink();
  ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  viewerUploads()->addShellItems({plat::String((src.path() + "/big.bin").c_str())}, nullptr);
  ASSERT_TRUE(run([&] { return uiReports.bytes > 0; }));
  ASSERT_TRUE(viewerUploads()->hasUploads());
  autoDownloader.downloader().cancel(uiReports.lastId);
  ASSERT_TRUE(run([&] { return !viewerUploads()->hasUploads(); }));
  EXPECT_EQ(uiReports.completed, 0);
  EXPECT_FALSE(autoDownloader.downloader().hasDownloads());
  // No file, partial or otherwise, is left behind.
  EXPECT_TRUE(treeOf(fetch.path()).empty());
}

TEST_F(RelayTest, AConnectionClosedWhileItsIoShutsDownIsDeletedSafely) {
  connectLink();
  ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  // The io has been told to shut down and will report it to the connection from the loop;
  // the connection is closed before that report.
  uiExt.connections().front()->transport->shutdown(false, true);
  uiExt.closeAllConnections();
  EXPECT_EQ(uiExt.connectionCount(), 0u);
  // The other side sees the end only after the io's shutdown, and its report, went by.
  ASSERT_TRUE(run([&] { return proxyExt.connectionCount() == 0; }));
}

TEST_F(RelayTest, LinkConnectionsShareOneUploadManagerUntilTheLastGoes) {
  connectLink();
  connectLink();
  ASSERT_EQ(proxyExt.connectionCount(), 2u);
  UploadManager* shared = relay.uploadManagerOf(&proxyExt);
  ASSERT_NE(shared, nullptr);
  for (const auto& conn : proxyExt.connections())
    EXPECT_EQ(proxyExt.getUploadManager(conn.get()), shared);
  proxyExt.closeConnection(proxyExt.connections().front().get());
  EXPECT_EQ(relay.uploadManagerOf(&proxyExt), shared);
  proxyExt.closeAllConnections();
  EXPECT_EQ(relay.uploadManagerOf(&proxyExt), nullptr);
  ASSERT_TRUE(run([&] { return uiExt.connectionCount() == 0; }));
}

TEST(ProxyConnTest, TheLoopMayEndBeforeAClosedConnectionsIoReports) {
  OwnManagers managers;
  ProxyExtension ext;
  ext.setConnectionManager(&managers);
  {
    io::FdManager manager;
    os::PipePair pair = os::pipePair();
    ext.accept(std::exchange(pair.second, nullptr));
    ext.connections().front()->transport->shutdown(false, true);
    ext.closeAllConnections();
    // The loop ends here: the io finishes its shutdown without a loop pass.
  }
  EXPECT_EQ(ext.connectionCount(), 0u);
}

// The peer's close between messages is the link's normal end and logs no error; a message cut
// short by the close still does.
TEST(ProxyConnTest, APeersCloseIsAnErrorOnlyInsideAMessage) {
  plat::test::CollectDest log("ftproxy-collect");
  plat::applyLogParameter("FtProxyConn:ftproxy-collect:100");
  struct Case {
    const char* what;
    std::string sent;
    std::vector<plat::test::LogRecord> logged;
  };
  const Case cases[] = {
      {"between messages", "", {{100, "FtProxyConn", "Link closed by the peer"}}},
      {"inside a frame's header",
       std::string("\x80", 1),
       {{0, "FtProxyConn", "End of stream from OS handle (in state waitMsg)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnManagers managers;
    ProxyExtension ext;
    ext.setConnectionManager(&managers);
    io::FdManager manager;
    os::PipePair pair = os::pipePair();
    ext.accept(std::exchange(pair.second, nullptr));
    rdr::OutStream* out = pair.first->getOutStream();
    out->writeBytes(c.sent.data(), int(c.sent.size()));
    out->flush();
    delete std::exchange(pair.first, nullptr);
    EXPECT_TRUE(io::test::runUntilReal(manager, [&] { return ext.connectionCount() == 0; }));
    EXPECT_EQ(log.take(), c.logged);
  }
  plat::applyLogParameter("");
}

}  // namespace
}  // namespace ft

// File transfer across two processes, as the system runs it: this test is the server process
// (a scripted viewer, the viewer-facing extension, the relay and the link's client end); the
// user-interface process is the ui_peer program, with the link listener, the local file
// manager and the auto-downloader.

#include <ft/tests/RelayLink.h>

#include <os/AppInfo.h>

#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace ft {
namespace {

using namespace ft::testing;

class TwoProcessTest : public ::testing::Test, protected ServerSide {
 protected:
  TwoProcessTest() { os::AppInfo::set("NbFtTest", "Kandrel"); }
  ~TwoProcessTest() override { proxyExt.closeAllConnections(); }

  // Waits for the line while the loop runs.
  std::string await(const std::string& prefix) {
    std::string line;
    run([&] {
      if (line.empty()) line = ui.take(prefix);
      return !line.empty();
    });
    if (line.empty()) ADD_FAILURE() << "no \"" << prefix << "\" from the other process";
    return line;
  }
  void connect(const std::string& listening, bool rightNonce = true) {
    EXPECT_TRUE(connectLink(proxyExt, listening, rightNonce)) << listening;
  }
  void connectAndWait() {
    connect(await("listening"));
    ASSERT_EQ(await("connected"), "connected");
    ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  }

  plat::test::TempDir work;
  plat::test::TempDir src;
  plat::test::TempDir fetch;
  UiProcess ui{peerPath(), fetch.path(), work.path() + "/ui.out"};
};

TEST_F(TwoProcessTest, SharesCrossBothWaysUnchanged) {
  connectAndWait();

  // Viewer to user: a tree lands beside what is there.
  mkdir((src.path() + "/tree").c_str(), 0755);
  mkdir((src.path() + "/tree/sub").c_str(), 0755);
  writeFile(src.path() + "/tree/a.txt", randomBytes(200000, 11));
  writeFile(src.path() + "/tree/sub/b.bin", randomBytes(5 << 20, 12));
  mkdir((fetch.path() + "/tree").c_str(), 0755);
  viewerUploads()->addShellItems({plat::String((src.path() + "/tree").c_str())}, nullptr);
  ASSERT_EQ(await("complete"), "complete") << ui.take("failed");
  EXPECT_EQ(treeDifference(treeOf(fetch.path() + "/tree (1)"), treeOf(src.path() + "/tree")), "");
  EXPECT_TRUE(treeOf(fetch.path() + "/tree").empty());

  // User to viewer: a shared tree with a link loop arrives whole, the link as a folder.
  plat::test::TempDir viewerDir;
  struct ViewerDownloads : Extension::ShareCallback {
    void shareActivated(ShareProxy* share) override { sd.download(share, dir.c_str()); }
    std::string dir;
    Reports reports;
    ShareDownloader sd;
  } viewerSide;
  viewerSide.dir = viewerDir.path();
  viewerSide.sd.setCallback(&viewerSide.reports);
  viewerExt.addShareCallback(&viewerSide);
  mkdir((src.path() + "/mine").c_str(), 0755);
  writeFile(src.path() + "/mine/notes.txt", randomBytes(300000, 13));
  ASSERT_EQ(symlink((src.path() + "/mine").c_str(), (src.path() + "/mine/again").c_str()), 0);
  // Neither a FIFO nor a device is offered: nothing waits on one or streams from it.
  ASSERT_EQ(mkfifo((src.path() + "/mine/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (src.path() + "/mine/zero").c_str()), 0);
  ui.send("share " + src.path() + "/mine");
  EXPECT_NE(await("shared"), "");
  ASSERT_TRUE(run(
      [&] { return viewerSide.reports.completed > 0 || !viewerSide.reports.failures.empty(); }));
  viewerExt.removeShareCallback(&viewerSide);
  auto sent = treeOf(src.path() + "/mine");
  sent["again"] = "/";
  sent.erase("fifo");
  sent.erase("zero");
  EXPECT_EQ(treeDifference(treeOf(viewerDir.path() + "/mine"), sent), "");
}

TEST_F(TwoProcessTest, AFileOfAnotherLengthThanListedFailsAndNeverTakesItsName) {
  connectAndWait();
  for (const auto& [name, length] : {std::pair{"short.bin", 500}, std::pair{"long.bin", 1500}}) {
    const std::string path = src.path() + "/" + name;
    writeFile(path, randomBytes(1000, 15));
    viewerUploads()->addShellItems({plat::String(path.c_str())}, nullptr);
    // Listed with 1000 bytes; what the viewer then sends ends early or runs on.
    ASSERT_EQ(truncate(path.c_str(), length), 0);
    const std::string failed = await("failed");
    // The sender finds the change itself and never sends more than announced.
    EXPECT_EQ(failed, "failed File changed while it was sent") << failed;
    struct stat st;
    EXPECT_NE(stat((fetch.path() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_NE(stat((fetch.path() + "/" + name + ".part").c_str(), &st), 0) << name;
  }
  EXPECT_EQ(ui.take("complete"), "");
}

TEST_F(TwoProcessTest, AWrongNonceIsRefusedAndTheNextListenIsNew) {
  const std::string first = await("listening");
  connect(first, false);
  ASSERT_EQ(await("closed"), "closed");
  ASSERT_TRUE(run([&] { return proxyExt.connectionCount() == 0; }));
  const std::string second = await("listening");
  ASSERT_NE(second, "");
  // A new name and a new nonce.
  std::istringstream a(first), b(second);
  std::string w, nameA, nameB, nonceA, nonceB;
  a >> w >> nameA >> nonceA;
  b >> w >> nameB >> nonceB;
  EXPECT_NE(nameA, nameB);
  EXPECT_NE(nonceA, nonceB);
  connect(second);
  EXPECT_EQ(await("connected"), "connected");
}

TEST_F(TwoProcessTest, AHelperThatDiesMidTransferLeavesNoCompleteLookingFile) {
  connectAndWait();
  writeFile(src.path() + "/big.bin", randomBytes(64 << 20, 14));
  viewerUploads()->addShellItems({plat::String((src.path() + "/big.bin").c_str())}, nullptr);
  ASSERT_EQ(await("progress"), "progress");
  ui.kill();
  // The server sees the link go and stops reading from the viewer.
  ASSERT_TRUE(run([&] { return proxyExt.connectionCount() == 0; }));
  ASSERT_TRUE(run([&] { return !viewerUploads()->hasUploads(); }));
  struct stat st;
  EXPECT_NE(stat((fetch.path() + "/big.bin").c_str(), &st), 0);
  EXPECT_EQ(stat((fetch.path() + "/big.bin.part").c_str(), &st), 0);
}

}  // namespace
}  // namespace ft

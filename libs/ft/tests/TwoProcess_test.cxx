// File transfer across two processes, as the system runs it: this test is the server process
// (a scripted viewer, the viewer-facing extension, the relay and the link's client end); the
// user-interface process is the ui_peer program, with the link listener, the local file
// manager and the auto-downloader.

#include <ft/tests/RelayLink.h>

#include <os/AppInfo.h>
#include <os/NamedPipe.h>
#include <rdr/OutStream.h>

#include <plat/tests/Child.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <memory>
#include <sstream>
#include <string>

namespace ft {
namespace {

using namespace ft::testing;

std::string peerPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ft_ui_peer";
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "ft_ui_peer";
}

// The user-interface process: its report lines as they come, and its commands.
class UiProcess {
 public:
  UiProcess(const std::string& fetchDir, const std::string& outFile) : outFile(outFile) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) abort();
    commands = fds[1];
    plat::test::Child::Options options;
    options.keepFds = {fds[0]};
    options.out = outFile;
    child = std::make_unique<plat::test::Child>(
        std::vector<std::string>{peerPath(), fetchDir, std::to_string(fds[0])}, options);
    close(fds[0]);
  }
  ~UiProcess() {
    close(commands);
    child.reset();
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(write(commands, text.data(), text.size()), ssize_t(text.size()));
  }
  // Moves whole lines that arrived into the queue.
  void readLines() {
    const std::string all = readFile(outFile);
    while (true) {
      const size_t nl = all.find('\n', consumed);
      if (nl == std::string::npos) break;
      lines.push_back(all.substr(consumed, nl - consumed));
      consumed = nl + 1;
    }
  }
  // The first queued line starting with prefix, taken out of the queue; empty when none.
  std::string take(const std::string& prefix) {
    readLines();
    for (auto i = lines.begin(); i != lines.end(); ++i) {
      if (i->rfind(prefix, 0) == 0) {
        std::string line = *i;
        lines.erase(i);
        return line;
      }
    }
    return "";
  }
  void kill() { child.reset(); }

  std::deque<std::string> lines;

 private:
  std::string outFile;
  size_t consumed = 0;
  int commands;
  std::unique_ptr<plat::test::Child> child;
};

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
  // Connects as the server does, with the nonce given or the right one.
  void connect(const std::string& listening, bool rightNonce = true) {
    std::istringstream words(listening);
    std::string word, name;
    uint64_t nonce = 0;
    words >> word >> name >> nonce;
    os::NamedPipeIo* io = nullptr;
    try {
      io = new os::NamedPipeIo(name.c_str());
    } catch (plat::Exception& e) {
      FAIL() << "connecting to " << name << ": " << e.str();
    }
    io->getOutStream()->writeU64(rightNonce ? nonce : nonce + 1);
    io->getOutStream()->flush();
    proxyExt.accept(io);
  }
  void connectAndWait() {
    connect(await("listening"));
    ASSERT_EQ(await("connected"), "connected");
    ASSERT_TRUE(run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; }));
  }

  plat::test::TempDir work;
  plat::test::TempDir src;
  plat::test::TempDir fetch;
  UiProcess ui{fetch.path(), work.path() + "/ui.out"};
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
  EXPECT_TRUE(sameTree(treeOf(fetch.path() + "/tree (1)"), treeOf(src.path() + "/tree")));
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
  ui.send("share " + src.path() + "/mine");
  EXPECT_NE(await("shared"), "");
  ASSERT_TRUE(run(
      [&] { return viewerSide.reports.completed > 0 || !viewerSide.reports.failures.empty(); }));
  viewerExt.removeShareCallback(&viewerSide);
  auto sent = treeOf(src.path() + "/mine");
  sent["again"] = "/";
  EXPECT_TRUE(sameTree(treeOf(viewerDir.path() + "/mine"), sent));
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

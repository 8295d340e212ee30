// Received shares downloaded into a local folder: how many files run at once, shares without
// files, names that clash with what is there, where shares go, and a sender that goes away.

#include <ft/ActiveShareAutoDownloader.h>
#include <ft/linux/FileProxyPosixFile.h>
#include <ft/tests/FtLink.h>
#include <ft/tests/RelayLink.h>

#include <plat/tests/ParamSetting.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ft {
namespace {

using namespace ft::testing;

// Counts the file items a download creates. Each downloadDirectory call overwrites
// requestedAtFirstTurn with the running count, so it holds the number of files requested before
// the latest such call.
struct CountingReports : Reports {
  void downloadDirectory(ShareDownloader::DownloadId, const char*) override {
    requestedAtFirstTurn = requested;
    ++directories;
  }
  void itemCreated(ShareDownloader::DownloadId, const char* path) override {
    struct stat st;
    // A path that cannot be stat'ed yet, or that is not a folder, counts as one file requested.
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) ++requested;
    items.emplace_back(path);
  }
  int requested = 0;
  int requestedAtFirstTurn = -1;
  int directories = 0;
  std::vector<std::string> items;
};

// A share is offered from src over the link, and the receiving side's auto-downloader fetches it
// into fetch. fetchDir is declared before auto_, so the setting is already applied when auto_ is
// constructed.
class ShareDownloaderTest : public ::testing::Test {
 protected:
  ShareDownloaderTest() { auto_.downloader().setCallback(&reports); }

  // Offers the entries (name, contents; contents "/" for a folder) as one share.
  void offer(const std::vector<std::pair<std::string, std::string>>& entries, uint32_t flags = 1) {
    UploadManager* up = link.uploads();
    up->beginShare(0, flags);
    for (const auto& [name, bytes] : entries) {
      const std::string path = src.path() + "/" + name;
      if (bytes == "/")
        mkdir(path.c_str(), 0755);
      else
        writeFile(path, bytes);
      up->addFile(std::make_unique<FileProxyPosixFile>(path.c_str(), name.c_str()));
    }
    up->endShare();
    link.upExt.advertiseShare(up);
  }
  // True once a download completes or any failure is reported.
  bool finished() {
    return link.runUntil([&] { return reports.completed > 0 || !reports.failures.empty(); });
  }

  plat::test::TempDir src;
  plat::test::TempDir fetch;
  plat::test::ParamSetting fetchDir{"FetchDir", fetch.c_str()};
  Link link;
  CountingReports reports;
  ActiveShareAutoDownloader auto_{&link.downExt, nullptr};
};

TEST_F(ShareDownloaderTest, ConcurrencyBoundsTheFilesInFlight) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 10; ++i)
    files.emplace_back("f" + std::to_string(i), randomBytes(1000 + i, unsigned(i)));
  // Each round resets the reports and sets ftConcurrency only for that round. With 10 files, the
  // expected count at the turn is 1 in the first round and 8 in the second, and all 10 are
  // requested in both.
  for (const char* concurrency : {"1", "8"}) {
    plat::test::ParamSetting setting("ftConcurrency", concurrency);
    reports = CountingReports();
    offer(files);
    ASSERT_TRUE(finished());
    EXPECT_EQ(reports.requestedAtFirstTurn, atoi(concurrency));
    EXPECT_EQ(reports.requested, 10);
    EXPECT_FALSE(auto_.downloader().hasDownloads());
    // The second round finds the first one's files and renames.
    mkdir((fetch.path() + "/" + concurrency).c_str(), 0755);
    for (const auto& [name, bytes] : files)
      rename((fetch.path() + "/" + name).c_str(),
             (fetch.path() + "/" + concurrency + "/" + name).c_str());
  }
  // The second round's f3 holds files[3]'s contents. The first round's files were moved aside, so
  // this round's files landed under their own names.
  EXPECT_EQ(readFile(fetch.path() + "/8/f3"), files[3].second);
}

TEST_F(ShareDownloaderTest, SharesWithoutFilesFinishAtOnce) {
  // A share that holds only folders creates them and completes without any downloadDirectory call.
  offer({{"d", "/"}, {"d/e", "/"}});
  ASSERT_TRUE(finished());
  EXPECT_EQ(reports.directories, 0);
  EXPECT_FALSE(auto_.downloader().hasDownloads());
  struct stat st;
  EXPECT_EQ(stat((fetch.path() + "/d/e").c_str(), &st), 0);

  reports = CountingReports();
  // An empty share still starts one download and creates no item.
  offer({});
  ASSERT_TRUE(finished());
  EXPECT_EQ(reports.started, 1);
  EXPECT_TRUE(reports.items.empty());
}

TEST_F(ShareDownloaderTest, NothingLocalIsEverOverwritten) {
  writeFile(fetch.path() + "/a.txt", "first");
  writeFile(fetch.path() + "/a (1).txt", "second");
  writeFile(fetch.path() + "/notes", "mine");
  mkdir((fetch.path() + "/photos").c_str(), 0755);
  writeFile(fetch.path() + "/photos/x.jpg", "old x");
  // a.txt and "a (1).txt" are both taken, so the new a.txt lands as "a (2).txt". Because photos
  // exists, the whole folder lands as "photos (1)" rather than being merged into it.
  offer({{"a.txt", "new a"},
         {"notes", "new notes"},
         {"photos", "/"},
         {"photos/x.jpg", "new x"},
         {"photos/y.jpg", "new y"}});
  ASSERT_TRUE(finished());
  EXPECT_TRUE(reports.failures.empty());
  const auto got = treeOf(fetch.path());
  const std::map<std::string, std::string> expected = {{"a.txt", "first"},
                                                       {"a (1).txt", "second"},
                                                       {"a (2).txt", "new a"},
                                                       {"notes", "mine"},
                                                       {"notes (1)", "new notes"},
                                                       {"photos", "/"},
                                                       {"photos/x.jpg", "old x"},
                                                       {"photos (1)", "/"},
                                                       {"photos (1)/x.jpg", "new x"},
                                                       {"photos (1)/y.jpg", "new y"}};
  EXPECT_EQ(treeDifference(got, expected), "");
}

TEST_F(ShareDownloaderTest, WhereSharesGo) {
  // Not offered for automatic download.
  offer({{"kept.txt", "k"}}, 0);
  link.runUntil([&] { return link.downExt.getActiveShare() != nullptr; });
  EXPECT_EQ(reports.started, 0);

  // Ask every time, but nobody to ask.
  {
    // A FetchDir of "?" means asking every time. With no GetDirCallback set, one kNoDirMessage is
    // reported and nothing is left pending.
    plat::test::ParamSetting ask("FetchDir", "?");
    offer({{"asked.txt", "a"}});
    link.runUntil([&] { return !reports.messages.empty(); });
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], ActiveShareAutoDownloader::kNoDirMessage);
    EXPECT_EQ(auto_.pendingCount(), 0u);

    // Someone to ask, who answers later.
    struct Asker : ActiveShareAutoDownloader::GetDirCallback {
      void getDownloadDir(ShareProxy* share) override { asked = share; }
      ShareProxy* asked = nullptr;
    } asker;
    auto_.setGetDirCallback(&asker);
    offer({{"later.txt", "l"}});
    ASSERT_TRUE(link.runUntil([&] { return asker.asked != nullptr; }));
    // The share waits in pending until download is called with a folder, which empties pending and
    // starts the transfer there.
    EXPECT_EQ(auto_.pendingCount(), 1u);
    plat::test::TempDir chosen;
    auto_.download(asker.asked, chosen.c_str());
    EXPECT_EQ(auto_.pendingCount(), 0u);
    ASSERT_TRUE(finished());
    EXPECT_EQ(readFile(chosen.path() + "/later.txt"), "l");
    auto_.setGetDirCallback(nullptr);
  }
  // Neither share above wrote anything into FetchDir.
  EXPECT_TRUE(treeOf(fetch.path()).empty());
}

TEST_F(ShareDownloaderTest, ASenderThatGoesAwayLeavesNoPartialFiles) {
  // A small buffer size makes transfer go in many pieces, so the link is dropped after the first
  // bytes arrive but before the files are done. The drop yields exactly one failure, and every
  // partial file is removed.
  plat::test::ParamSetting small("FileTransferBufferSize", "65536");
  offer({{"one.bin", randomBytes(4 << 20, 7)}, {"two.bin", randomBytes(4 << 20, 8)}});
  ASSERT_TRUE(link.runUntil([&] { return reports.bytes > 0; }));
  link.down.reset();
  ASSERT_EQ(reports.failures.size(), 1u);
  EXPECT_EQ(reports.failures[0], "Connection closed|DownloadFailed");
  EXPECT_FALSE(auto_.downloader().hasDownloads());
  EXPECT_TRUE(treeOf(fetch.path()).empty());
}

}  // namespace
}  // namespace ft

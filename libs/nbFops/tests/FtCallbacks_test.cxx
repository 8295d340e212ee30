// Transfer jobs: when a batch ends and how, what the server hears, and the viewer's reports.

#include <nbFops/FtCallbacks.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nbFops {
namespace {

// Records the calls that matter as lines.
struct Recorder : FtCallbacks::ProgressUI, FtCallbacks::NotifyPeerCallback {
  void transferStarted(bool s) override { ui.push_back(s ? "started" : "stopped"); }
  void countsChanged(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void jobProgress(uint32_t, const std::set<plat::String>&, int, uint64_t, uint64_t) override {}
  void overallProgress(uint32_t f, uint64_t, uint64_t) override { lastFraction = f; }
  void jobSucceeded(const std::set<plat::String>&, bool) override {}
  void allSucceeded() override { ui.push_back("succeeded"); }
  void jobFailed(const char*, bool) override {}
  void finishedWithFailures(bool cancelled) override {
    ui.push_back(cancelled ? "failed cancelled" : "failed");
  }

  void peerUploadStarted(uint32_t id, uint32_t value) override {
    peer.push_back("upStarted " + std::to_string(id) + " " + std::to_string(value));
  }
  void peerUploadCompleted(uint32_t id, uint32_t value,
                           const std::map<plat::String, plat::String>& paths) override {
    std::string line = "upCompleted " + std::to_string(id) + " " + std::to_string(value);
    for (const auto& [k, v] : paths)
      line += std::string(" ") + k.c_str() + "=" + v.c_str();
    peer.push_back(line);
  }
  void peerUploadError(uint32_t id, uint32_t value, const char* error) override {
    peer.push_back("upError " + std::to_string(id) + " " + std::to_string(value) + " " + error);
  }
  void peerDownloadStarted(uint32_t id) override {
    peer.push_back("downStarted " + std::to_string(id));
  }
  void peerDownloadCompleted(uint32_t id, uint32_t value) override {
    peer.push_back("downCompleted " + std::to_string(id) + " " + std::to_string(value));
  }
  void peerDownloadError(uint32_t id, uint32_t value, const char* error) override {
    peer.push_back("downError " + std::to_string(id) + " " + std::to_string(value) + " " + error);
  }

  std::vector<std::string> ui, peer;
  uint32_t lastFraction = 0;
};

class FtCallbacksTest : public ::testing::Test {
 protected:
  static std::set<plat::String> names(const char* name) { return {plat::String(name)}; }
  static FtCallbacks::ShareKey key(uint8_t b) {
    FtCallbacks::ShareKey k{};
    k[0] = b;
    return k;
  }
  void outgoing(uint32_t id, int files) {
    std::vector<FtCallbacks::Entry> entries{{plat::String("dir"), 0, true}};
    for (int i = 0; i < files; ++i)
      entries.push_back({plat::String(("dir/f" + std::to_string(i)).c_str()), 100, false});
    cb.uploadStarted(nullptr, id, entries);
  }

  Recorder rec;
  std::vector<FtCallbacks::ShareKey> cancelled;
  FtCallbacks cb{&rec, &rec, [this](const FtCallbacks::ShareKey& k) { cancelled.push_back(k); },
                 nullptr};
};

TEST_F(FtCallbacksTest, OutgoingBatchEndsWithTheLastShareAndTheViewersWord) {
  outgoing(1, 1);
  outgoing(2, 2);
  cb.onUploadStarted(1, 11);
  cb.uploadProgress(1, 100);
  cb.uploadFileDone(1);
  cb.onUploadCompleted(1);
  EXPECT_EQ(rec.ui, (std::vector<std::string>{"started", "started"}));
  cb.uploadFileDone(2);
  cb.uploadFileDone(2);
  EXPECT_EQ(rec.ui.size(), 2u);  // the viewer has not said it got share 2
  cb.onUploadCompleted(2);
  EXPECT_EQ(rec.ui.back(), "succeeded");
  EXPECT_EQ(rec.peer, (std::vector<std::string>{"downStarted 1", "downStarted 2",
                                                "downCompleted 1 11", "downCompleted 2 0"}));
  EXPECT_TRUE(cb.jobs().empty());
}

TEST_F(FtCallbacksTest, IncomingShareWithoutProgressStaysActive) {
  cb.onDownloadStarted(7, 70);
  cb.onDownloadStarted(7, 71);  // the first announcement holds
  EXPECT_EQ(cb.pendingViewerJob(), 7u);
  cb.shareStarted(3, key(3), names("in"));
  EXPECT_EQ(cb.pendingViewerJob(), 0u);
  outgoing(4, 1);
  cb.uploadFileDone(4);
  cb.onUploadCompleted(4);
  // Share 3 never reported progress: the batch is not over.
  EXPECT_EQ(rec.ui, (std::vector<std::string>{"started", "started"}));
  cb.itemStarted(3, "/dest/in");
  cb.itemSaved(3, "/dest/in (2)/");
  cb.shareCompleted(3);
  EXPECT_EQ(rec.ui.back(), "succeeded");
  EXPECT_EQ(rec.peer.front(), "upStarted 3 70");
  EXPECT_EQ(rec.peer.back(), "upCompleted 3 70 /dest/in=/dest/in (2)");
}

TEST_F(FtCallbacksTest, SavedPathsPairOnlyRenamedItems) {
  cb.shareStarted(5, key(5), names("a"));
  cb.itemStarted(5, "/dest/a");
  cb.itemStarted(5, "/dest/a/inner.txt");  // inside the current item: no new entry
  cb.itemSaved(5, "/dest//a");
  cb.shareProgress(5, 0, 0);
  EXPECT_EQ(cb.jobs().begin()->second.bytesTotal, 1u);
  // A sibling whose name starts with the last item's is an item of its own.
  cb.itemStarted(5, "/dest/ab");
  cb.itemSaved(5, "/dest/ab (2)");
  cb.itemStarted(5, "/dest/ab/x");
  cb.itemSaved(5, "/dest/ab (2)/x");
  cb.shareCompleted(5);
  EXPECT_EQ(rec.peer.back(), "upCompleted 5 0 /dest/ab=/dest/ab (2)");
}

// As the share downloader reports a received share: each item's name below the share, then the
// local path it was created under.
TEST_F(FtCallbacksTest, FoldersPairOnlyWhenSavedUnderAnotherName) {
  using Items = std::vector<std::pair<const char*, const char*>>;
  const struct {
    const char* top;
    Items items;
    const char* reported;
  } cases[] = {
      {"fold",
       {{"fold", "/dst/fold"},
        {"fold/x.txt", "/dst/fold/x.txt"},
        {"fold/y.txt", "/dst/fold/y.txt"}},
       "upCompleted 1 0"},
      {"tree",
       {{"tree", "/dst/tree"},
        {"tree/sub", "/dst/tree/sub"},
        {"tree/sub/z.txt", "/dst/tree/sub/z.txt"}},
       "upCompleted 1 0"},
      {"fold",
       {{"fold", "/dst/fold (1)"},
        {"fold/x.txt", "/dst/fold (1)/x.txt"},
        {"fold/y.txt", "/dst/fold (1)/y.txt"}},
       "upCompleted 1 0 /dst/fold=/dst/fold (1)"},
      {"tree",
       {{"tree", "/dst/tree (2)"},
        {"tree/sub", "/dst/tree (2)/sub"},
        {"tree/sub/z.txt", "/dst/tree (2)/sub/z.txt"}},
       "upCompleted 1 0 /dst/tree=/dst/tree (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    const ft::ShareDownloader::DownloadId id{nullptr, 1};
    cb.downloadStarted(id, {c.top});
    cb.downloadDirectory(id, "/dst/");
    for (const auto& [rel, local] : c.items) {
      cb.fileStarted(id, rel);
      cb.itemCreated(id, local);
    }
    cb.downloadComplete(id);
    EXPECT_EQ(rec.peer.back(), c.reported);
  }
}

TEST_F(FtCallbacksTest, FailuresAndCancellations) {
  // The first error of a share wins; a linked share's failure goes to the server.
  cb.onDownloadStarted(8, 80);
  cb.shareStarted(1, key(1), names("x"));
  cb.shareFailed(1, "WriteFailed");
  cb.shareFailed(1, "DiskFull");
  EXPECT_EQ(rec.peer.back(), "upError 1 80 WriteFailed");
  EXPECT_EQ(rec.ui.back(), "failed");

  // One job succeeds, one is cancelled by the viewer: the batch failed, cancelled.
  outgoing(2, 1);
  cb.onDownloadStarted(9, 90);
  cb.shareStarted(3, key(3), names("y"));
  cb.uploadFileDone(2);
  cb.onUploadCompleted(2);
  cb.onDownloadError(9, "CancelledJob");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0], key(3));
  EXPECT_EQ(rec.ui.back(), "failed cancelled");

  // A report on a job nobody knows still shows the user a failure.
  cb.onDownloadError(42, "DownloadFailed");
  EXPECT_EQ(rec.ui.back(), "failed");
  EXPECT_TRUE(cb.jobs().empty());
}

}  // namespace
}  // namespace nbFops

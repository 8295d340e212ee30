// The transfers of the user-interface process, one job per share: incoming shares (the
// technician sends files, which the auto downloader saves) and outgoing ones (the technician
// fetches files, offered through the upload manager). It matches the viewer's own reports,
// relayed by the server, to those jobs, tells the server how each went (NotifyPeerCallback),
// and drives a progress display (ProgressUI) that learns when a batch of transfers is over and
// whether all of it succeeded. A batch is every job since the last end; a job that starts while
// others run joins it.
//
// "Upload" and "download" in NotifyPeerCallback are the viewer's words: a peer upload is an
// incoming transfer here. Belongs to the user-interface process's main thread. Log source
// "FtCallbacks".

#pragma once

#include <nbFops/DirEntries.h>

#include <ft/ShareDownloader.h>
#include <ft/UploadManager.h>

#include <plat/String.h>
#include <plat/TimerManager.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace rfb {
class Connection;
}

namespace nbFops {

class FtCallbacks : public ft::ShareDownloader::SDCallback,
                    public ft::UploadManager::ProgressCallback,
                    private plat::Timer::Callback {
 public:
  // Fractions are parts of 65535.
  class ProgressUI {
   public:
    virtual ~ProgressUI() = default;
    virtual void transferStarted(bool started) = 0;
    virtual void countsChanged(uint32_t jobsStarted, uint32_t active, uint32_t succeeded,
                               uint32_t failed) = 0;
    virtual void jobProgress(uint32_t fraction, const std::set<plat::String>& topLevel, int kind,
                             uint64_t bytesDone, uint64_t bytesTotal) = 0;
    virtual void overallProgress(uint32_t fraction, uint64_t bytesDone, uint64_t bytesTotal) = 0;
    virtual void jobSucceeded(const std::set<plat::String>& topLevel, bool isOutgoing) = 0;
    virtual void allSucceeded() = 0;
    virtual void jobFailed(const char* error, bool isOutgoing) = 0;
    virtual void finishedWithFailures(bool cancelled) = 0;
  };

  class NotifyPeerCallback {
   public:
    virtual ~NotifyPeerCallback() = default;
    virtual void peerUploadStarted(uint32_t shareId, uint32_t value) = 0;
    virtual void peerUploadCompleted(uint32_t shareId, uint32_t value,
                                     const std::map<plat::String, plat::String>& paths) = 0;
    virtual void peerUploadError(uint32_t shareId, uint32_t value, const char* error) = 0;
    virtual void peerDownloadStarted(uint32_t shareId) = 0;
    virtual void peerDownloadCompleted(uint32_t shareId, uint32_t value) = 0;
    virtual void peerDownloadError(uint32_t shareId, uint32_t value, const char* error) = 0;
  };

  // The reference of an incoming share, by which its download is cancelled.
  using ShareKey = std::array<uint8_t, 16>;
  using CancelShare = std::function<void(const ShareKey&)>;

  enum Kind { kIncoming = 0, kOutgoing = 1 };

  struct Job {
    std::set<plat::String> topLevel;  // never empty
    plat::String error;               // null until the job failed
    bool active = false;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    uint32_t filesPending = 0;                   // outgoing
    ShareKey shareKey{};                         // incoming
    plat::String destination;                    // incoming
    std::map<plat::String, plat::String> paths;  // incoming: as first reported -> as saved
  };

  // cancelShare stops an incoming share's download; uploadManager offers the outgoing ones.
  FtCallbacks(ProgressUI* progress, NotifyPeerCallback* notifier, CancelShare cancelShare,
              ft::UploadManager* uploadManager);
  // Hears the downloader's and the upload manager's events until destroyed.
  FtCallbacks(ProgressUI* progress, NotifyPeerCallback* notifier,
              ft::ShareDownloader* shareDownloader, ft::UploadManager* uploadManager);
  ~FtCallbacks() override;
  FtCallbacks(const FtCallbacks&) = delete;
  FtCallbacks& operator=(const FtCallbacks&) = delete;

  // Events of an incoming share, named by its id.
  void shareStarted(uint32_t shareId, const ShareKey& key, const std::set<plat::String>& names);
  void shareDestination(uint32_t shareId, const char* directory);
  void itemStarted(uint32_t shareId, const char* path);
  void itemSaved(uint32_t shareId, const char* path);
  void shareFailed(uint32_t shareId, const char* code);
  void log(const char* text);
  void shareProgress(uint32_t shareId, uint64_t done, uint64_t total);
  void shareCompleted(uint32_t shareId);

  // Events of an outgoing share; entries are (name below the share, size, is a folder).
  struct Entry {
    plat::String name;
    uint64_t size;
    bool isDirectory;
  };
  void uploadStarted(rfb::Connection* conn, uint32_t shareId, const std::vector<Entry>& entries);
  void uploadProgress(uint32_t shareId, uint64_t bytes);
  void uploadFileDone(uint32_t shareId);
  void uploadFailed(uint32_t shareId, const char* message, const char* code) override;

  // ft::ShareDownloader::SDCallback: the events of an incoming share, as above.
  void downloadStarted(ft::ShareDownloader::DownloadId id,
                       const std::set<std::string>& topLevel) override;
  void downloadDirectory(ft::ShareDownloader::DownloadId id, const char* targetDir) override {
    shareDestination(id.shareId, targetDir);
  }
  void fileStarted(ft::ShareDownloader::DownloadId id, const char* relName) override;
  void itemCreated(ft::ShareDownloader::DownloadId id, const char* localPath) override;
  // A local failure (the disk refused data, say) leaves the download suspended for its owner
  // to decide; nobody here retries, so it is cancelled on the next pass of the loop (not within
  // the failing file's own call), which takes its partial files away.
  void downloadFailed(ft::ShareDownloader::DownloadId id, const char*, bool localFailure,
                      const char* errorCode) override;
  void message(const char* text) override { log(text); }
  void progress(ft::ShareDownloader::DownloadId id, uint64_t done, uint64_t total, int,
                int) override {
    shareProgress(id.shareId, done, total);
  }
  void downloadComplete(ft::ShareDownloader::DownloadId id) override { shareCompleted(id.shareId); }

  // ft::UploadManager::ProgressCallback (and uploadFailed above): the events of an outgoing
  // share; a file is done when its end has been read.
  void shareOffered(rfb::Connection* conn, uint32_t shareId,
                    const ft::UploadManager::Files& files) override;
  void bytesSent(rfb::Connection*, uint32_t shareId, const char*, uint64_t count) override {
    uploadProgress(shareId, count);
  }
  void sizeKnown(rfb::Connection*, uint32_t shareId, const char*, uint64_t) override {
    uploadFileDone(shareId);
  }

  // The viewer's reports, relayed by the server.
  void onDownloadStarted(uint32_t viewerJob, uint32_t value);
  void onDownloadCompleted(uint32_t) {}
  void onDownloadError(uint32_t viewerJob, const char* error);
  void onUploadStarted(uint32_t shareId, uint32_t value);
  void onUploadCompleted(uint32_t shareId);
  void onUploadError(uint32_t shareId, const char* error);

  const std::map<std::pair<uint32_t, int>, Job>& jobs() const { return jobs_; }
  uint32_t pendingViewerJob() const { return pendingViewerJob_; }

 private:
  Job* find(uint32_t shareId, Kind kind);
  void updateProgress();
  void forgetViewerJob(uint32_t viewerJob);
  void notifyDownloadJobFailed(uint32_t shareId, const Job& job);
  void notifyUploadJobFailed(uint32_t shareId, const Job& job);
  // plat::Timer::Callback: cancels the downloads that failed locally.
  bool timerFired(plat::Timer* timer) override;

  ProgressUI* progress_;
  NotifyPeerCallback* notifier_;
  ft::ShareDownloader* shareDownloader_ = nullptr;
  CancelShare cancelShare_;
  ft::UploadManager* uploadManager_;

  uint32_t pendingViewerJob_ = 0;
  std::map<uint32_t, uint32_t> viewerJobOfShare_;
  std::map<uint32_t, uint32_t> viewerValueOfJob_;
  std::map<uint32_t, uint32_t> viewerValueOfUpload_;
  rfb::Connection* uploadContext_ = nullptr;
  std::map<std::pair<uint32_t, int>, Job> jobs_;
  uint32_t jobsStarted_ = 0;
  plat::String currentItem_;
  // The name of the incoming item whose creation is reported next.
  std::string lastRelName_;
  std::vector<ShareKey> toCancel_;
  plat::Timer cancelTimer_{this};
};

}  // namespace nbFops

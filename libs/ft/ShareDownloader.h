// Downloads a received share into a local folder: walks the share's entries in order, creates
// folders at once, fetches files several at a time (ftConcurrency) into FileStream sinks, and
// never overwrites a local item: a clash renames what is received to "name (n).ext" (a folder
// renamed this way takes everything beneath it along). Received names are made safe for the
// local file system before any of this. Start, progress, failures and completion go to the
// SDCallback.
//
// Belongs to the thread of the share's connection; callbacks are called synchronously.

#pragma once

#include <ft/FileStream.h>
#include <ft/ShareProxy.h>

#include <plat/String.h>

#include <compare>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ft {

class DownloadManager;

class ShareDownloader : public FileStream::Callback {
 public:
  struct DownloadId {
    DownloadManager* manager = nullptr;  // null when the share has lost its source
    uint32_t shareId = 0;
    auto operator<=>(const DownloadId&) const = default;
  };

  class SDCallback {
   public:
    virtual ~SDCallback() = default;
    // topLevel: the first path components of every entry.
    virtual void downloadStarted(DownloadId id, const std::set<std::string>& topLevel) {}
    virtual void downloadDirectory(DownloadId id, const char* targetDir) {}
    virtual void fileStarted(DownloadId id, const char* relName) {}
    virtual void itemCreated(DownloadId id, const char* localPath) {}
    // localFailure: checking names or creating or writing local items failed.
    virtual void downloadFailed(DownloadId id, const char* message, bool localFailure,
                                const char* errorCode) {}
    virtual void message(const char* text) {}
    virtual void progress(DownloadId id, uint64_t doneBytes, uint64_t totalBytes, int entry,
                          int entries) {}
    virtual void downloadComplete(DownloadId id) {}
  };

  class SanitizePathCallback {
   public:
    virtual ~SanitizePathCallback() = default;
    // A "/"-separated relative path in, a safe one out.
    virtual plat::String sanitizePath(const char* relPath) = 0;
  };

  // One download in progress.
  struct Download {
    struct Slot {
      FileStream* stream = nullptr;
      int64_t requestNo = -1;
      uint64_t bytes = 0;
    };

    DownloadId id;
    std::string targetDir;  // ends in "/"
    ShareProxy::Ref share;
    uint32_t nextEntry = 0;
    uint64_t totalBytes = 0;
    uint64_t doneBytes = 0;
    std::vector<Slot> slots;
    uint64_t startTime = 0;
    uint64_t idleSince = 0;
    uint64_t idleTotal = 0;
    std::map<std::string, std::string> renamed;
    std::set<std::string> checked;
    std::string lastPath;

    // The relative path with its longest renamed prefix replaced.
    std::string mapPath(const std::string& relPath) const;
    std::string localPath(const std::string& relPath);
    // Renames each component of the path that clashes with a local item, at most tries
    // times each: plat::Exception "Too many name clashes".
    void resolveClashes(const std::string& relPath, int tries);
    void renameOnClash(const std::string& prefix, int tries);
  };

  ShareDownloader();
  // Cancels every running file: a file left running would call back into a downloader that
  // has gone.
  ~ShareDownloader() override;
  ShareDownloader(const ShareDownloader&) = delete;
  ShareDownloader& operator=(const ShareDownloader&) = delete;

  void setCallback(SDCallback* callback) { cb = callback; }
  SDCallback* getCallback() const { return cb; }
  // Null restores the built-in sanitiser: received names are never used unchecked.
  void setSanitizePathCallback(SanitizePathCallback* callback);

  void download(ShareProxy* share, const char* directory);
  // A share whose source has gone: reported as cancelled at once.
  void reportCancelled(ShareProxy* share, const char* directory);
  void cancel(DownloadId id);

  bool hasDownloads() const { return !downloads.empty(); }
  size_t downloadCount() const { return downloads.size(); }

  // FileStream::Callback
  void progress(FileStream* stream, uint64_t bytesOnDisk) override;
  void writeError(FileStream* stream, const char* message) override;
  void complete(FileStream* stream) override;
  void failed(FileStream* stream, const char* message) override;

 private:
  using Downloads = std::list<std::unique_ptr<Download>>;

  std::unique_ptr<Download> makeRecord(ShareProxy* share, const char* directory,
                                       std::set<std::string>& topLevel);
  // Starts the next entries into the slot; false once the download is over.
  bool startNextEntry(Download& d, int slot);
  void reportFailure(Download& d, const plat::Exception& e, bool checkingNames);
  Downloads::iterator find(FileStream* stream, int* slot);

  Downloads downloads;
  SDCallback* cb = nullptr;
  std::unique_ptr<SanitizePathCallback> builtinSanitizer;
  SanitizePathCallback* sanitizer;
};

// Makes every component of a received path a safe file name (plat::sanitizeFileName with
// "-"); empty components and a leading "/" are dropped.
class PosixSanitizePathCallback : public ShareDownloader::SanitizePathCallback {
 public:
  plat::String sanitizePath(const char* relPath) override;
};

}  // namespace ft

// Downloads every share that becomes the extension's active share and allows it (flags bit
// 0): into FetchDir, the desktop folder when FetchDir is empty, or, when FetchDir is "?", a
// folder that the directory callback answers with later (download) or never (removePending).
//
// Belongs to the extension's thread.

#pragma once

#include <ft/Extension.h>
#include <ft/ShareDownloader.h>

#include <list>

namespace ft {

class ActiveShareAutoDownloader : public Extension::ShareCallback {
 public:
  static constexpr const char* kNoDirMessage =
      "No download directory is configured, and no default could be\n"
      "determined. Please configure a download directory below.";

  class GetDirCallback {
   public:
    virtual ~GetDirCallback() = default;
    // Answered by download (share, directory) or removePending (share), at once or later.
    virtual void getDownloadDir(ShareProxy* share) = 0;
  };

  ActiveShareAutoDownloader(Extension* ext, GetDirCallback* getDir);
  ~ActiveShareAutoDownloader() override;
  ActiveShareAutoDownloader(const ActiveShareAutoDownloader&) = delete;
  ActiveShareAutoDownloader& operator=(const ActiveShareAutoDownloader&) = delete;

  void shareActivated(ShareProxy* share) override;

  void setGetDirCallback(GetDirCallback* callback) { getDir = callback; }
  void download(ShareProxy* share, const char* directory);
  void removePending(ShareProxy* share);

  ShareDownloader& downloader() { return sd; }
  size_t pendingCount() const { return pending.size(); }

 private:
  // Download, or report cancelled when the share has lost its source.
  void start(ShareProxy* share, const char* directory);

  ShareDownloader sd;
  Extension* ext;
  GetDirCallback* getDir;
  std::list<ShareProxy::Ref> pending;
};

}  // namespace ft

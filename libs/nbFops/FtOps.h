// The transfers the file browser starts in the user-interface process: where received shares go
// (the folder the technician chose), and offering local files and folders to the viewer as one
// share. Log source "FtOps".

#pragma once

#include <ft/ActiveShareAutoDownloader.h>

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace ft {
class UploadManager;
}

namespace nbFops {

// Answers the auto downloader's question for every received share: into the folder last
// chosen, or, before any was chosen, not at all.
class Downloader : public ft::ActiveShareAutoDownloader::GetDirCallback {
 public:
  void getDownloadDir(ft::ShareProxy* share) override;

  ft::ActiveShareAutoDownloader* autoDownloader = nullptr;
  plat::String directory;
};

// Received shares go into directory from now on: FetchDir becomes "?" (ask every time) and
// downloader, bound to autoDownloader, answers.
void setFetchDir(ft::ActiveShareAutoDownloader* autoDownloader, Downloader& downloader,
                 const char* directory);

// Offers the paths (files, or folders with everything below) as one share, each named by its
// last component, and returns the share's id. 0 when nothing was offered: paths was empty
// (error untouched) or a path could not be read (error names why, as the file-transfer
// library names errors).
uint32_t uploadPaths(ft::UploadManager* uploadManager, const std::vector<plat::String>& paths,
                     plat::String& error);

}  // namespace nbFops

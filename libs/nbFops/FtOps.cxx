/*
 * Points received shares at the technician's chosen folder through a Downloader bound to the auto
 * downloader, and offers local paths to the viewer as one share through the upload manager.
 */
#include <nbFops/FtOps.h>

#include <nbFops/NbFopsTexts.h>

#include <ft/Extension.h>
#include <ft/FtParams.h>
#include <ft/UploadManager.h>

#include <plat/Exception.h>

#include <cstring>

namespace nbFops {

namespace {

plat::LogSrc& vlog = logs::ftOps;

// Above the user's own setting, which would otherwise decide where the technician's files go.
constexpr int kPreference = 10;

}  // namespace

void Downloader::getDownloadDir(ft::ShareProxy* share) {
  if (!autoDownloader) return;
  // With no directory chosen yet, the share is removed from the pending ones instead of being
  // downloaded.
  if (directory.c_str())
    autoDownloader->download(share, directory.c_str());
  else
    autoDownloader->removePending(share);
}

void setFetchDir(ft::ActiveShareAutoDownloader* autoDownloader, Downloader& downloader,
                 const char* directory) {
  // Setting FetchDir to "?" above the user's own preference makes the auto downloader ask
  // downloader about each share.
  ft::params::fetchDir.setFromString("?", kPreference);
  if (downloader.autoDownloader != autoDownloader) {
    downloader.autoDownloader = autoDownloader;
    autoDownloader->setGetDirCallback(&downloader);
  }
  downloader.directory = plat::String(directory);
}

uint32_t uploadPaths(ft::UploadManager* uploadManager, const std::vector<plat::String>& paths,
                     plat::String& error) {
  if (paths.empty()) return 0;
  uint32_t shareId = 0;
  try {
    ft::UploadManager::Files entries;
    for (const plat::String& path : paths) {
      const char* p = path.c_str() ? path.c_str() : "";
      vlog.debug("Uploading '%s'", p);
      const char* slash = strrchr(p, '/');
      // Each entry is named after the last slash, so "/home/u/docs" gives "docs"; a path without a
      // slash keeps its whole text.
      ft::UploadManager::addPath(p, slash ? slash + 1 : p, entries);
    }
    // All paths are read before beginShare, so a read failure throws with no share begun and
    // shareId still 0.
    if (entries.empty()) return 0;
    shareId = uploadManager->beginShare(0, 1);
    for (auto& entry : entries)
      uploadManager->addFile(std::move(entry));
    uploadManager->endShare();
    uploadManager->extension()->advertiseShare(uploadManager);
  } catch (const plat::SystemException& e) {
    vlog.error("%s", e.str());
    error = ft::UploadManager::errorCodeName(e.errorCode);
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
    error = plat::String("Unspecified");
  }
  return shareId;
}

}  // namespace nbFops

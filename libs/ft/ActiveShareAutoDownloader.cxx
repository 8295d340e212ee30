/*
 * Downloads each share that the extension announces as active, provided the share has flag bit 0.
 * The target is the fetch directory when it names a path, the desktop folder when it is empty, or,
 * when it is "?", a folder the directory callback supplies later. Shares waiting for that answer
 * are held in pending until download or removePending settles them. Configuration failures are
 * logged and passed to the downloader's callback.
 */
#include <ft/ActiveShareAutoDownloader.h>

#include <ft/FtParams.h>

#include <os/KnownFolder.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <cstring>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("AutoDownloader");
  return log;
}

}  // namespace

ActiveShareAutoDownloader::ActiveShareAutoDownloader(Extension* ext_, GetDirCallback* getDir_)
    : ext(ext_), getDir(getDir_) {
  // Registering here and removing in the destructor ties the callback to this object's lifetime,
  // so ext must outlive it.
  ext->addShareCallback(this);
}

ActiveShareAutoDownloader::~ActiveShareAutoDownloader() {
  ext->removeShareCallback(this);
  pending.clear();
}

void ActiveShareAutoDownloader::shareActivated(ShareProxy* share) {
  if (!(share->getFlags() & 1)) return;
  try {
    const plat::String dir(params::fetchDir.getValue());
    if (strcmp(dir.c_str(), "?") == 0) {
      if (!getDir)
        throw plat::Exception("fetchDir configured for 'Ask every time' but no callback");
      // The share is queued before the callback is asked. A callback that answers at once then
      // finds the entry for removePending; queued afterwards, the entry would stay behind.
      pending.push_back(share->ref());
      getDir->getDownloadDir(share);
      return;
    }
    // Any non-empty fetchDir other than "?" is used as given.
    const plat::String target = *dir.c_str() ? dir : os::getDesktopDir();
    // Drops an entry left from an earlier ask for this share, since it is downloaded now.
    removePending(share);
    start(share, target.c_str());
  } catch (plat::Exception& e) {
    vlog().error("%s", e.str());
    removePending(share);
    // The downloader's callback is the owner's way to the user.
    if (ShareDownloader::SDCallback* cb = sd.getCallback()) cb->message(kNoDirMessage);
  }
}

void ActiveShareAutoDownloader::download(ShareProxy* share, const char* directory) {
  // Held across removePending, whose entry may be the only reference keeping the share alive while
  // start still uses it.
  ShareProxy::Ref keep = share->ref();
  removePending(share);
  start(share, directory);
}

void ActiveShareAutoDownloader::removePending(ShareProxy* share) {
  for (auto i = pending.begin(); i != pending.end(); ++i) {
    if (i->get() == share) {
      pending.erase(i);
      return;
    }
  }
}

void ActiveShareAutoDownloader::start(ShareProxy* share, const char* directory) {
  // A share with no download manager, as orphanShares leaves it, cannot be fetched and is reported
  // cancelled.
  if (share->getDownloadManager()) {
    sd.download(share, directory);
  } else {
    sd.reportCancelled(share, directory);
  }
}

}  // namespace ft

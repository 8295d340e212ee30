/*
 * Snapshots the download manager's listing, copying each entry into a new FileMetadata, and
 * registers the snapshot with the manager's extension. One mutex guards the reference counts of
 * all shares; make returns the first reference and ref adds another. The release that reaches zero
 * deletes the share, and its destructor releases it with the manager and unregisters it.
 */
#include <ft/ShareProxy.h>

#include <ft/DownloadManager.h>
#include <ft/Extension.h>
#include <ftCommon/FileMetadata.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <mutex>

namespace ft {

namespace {

// One lock for the counts of every share.
std::mutex& refLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

ShareProxy::Ref ShareProxy::make(DownloadManager* manager) {
  return Ref(new ShareProxy(manager));
}

ShareProxy::ShareProxy(DownloadManager* mgr) : manager(mgr) {
  PLAT_ASSERT_MSG(mgr, "mgr");
  ext = mgr->getExtension();
  flags = mgr->shareFlags;
  shareId = mgr->currentShareId;
  files.reserve(mgr->getEntries().size());
  for (const auto& entry : mgr->getEntries())
    files.emplace_back(new FileMetadata(*entry));
  ext->addShare(this);
}

ShareProxy::~ShareProxy() {
  if (manager) {
    try {
      manager->releaseShare(shareId);
      manager->sendReleases();
    } catch (plat::Exception&) {
      // The release is a courtesy to the peer; the share goes regardless.
    }
  }
  ext->removeShare(this);
}

void ShareProxy::addRef() {
  std::lock_guard<std::mutex> lock(refLock());
  ++refCount;
}

void ShareProxy::release() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(refLock());
    last = --refCount == 0;
  }
  // The delete runs after the lock has been dropped, so the destructor's calls to the manager and
  // extension never hold it.
  if (last) delete this;
}

ShareProxy::Ref ShareProxy::ref() {
  addRef();
  return Ref(this);
}

}  // namespace ft

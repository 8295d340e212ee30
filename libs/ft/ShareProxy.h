// A reference-counted snapshot of one completely received share: its entries, flags and
// identifier, and the download manager it came from (null once that manager has gone). The
// extension holds one as its active share; downloads and relayed entries hold others. The last
// release removes it from its extension and tells its manager that the share is released.

#pragma once

#include <plat/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ft {

class DownloadManager;
class Extension;
class FileMetadata;

class ShareProxy {
 public:
  struct Releaser {
    void operator()(ShareProxy* share) const { share->release(); }
  };
  // One reference, given back when the holder goes.
  using Ref = std::unique_ptr<ShareProxy, Releaser>;

  // A snapshot of the manager's listing with one reference.
  static Ref make(DownloadManager* manager);

  ShareProxy(const ShareProxy&) = delete;
  ShareProxy& operator=(const ShareProxy&) = delete;

  void addRef();
  void release();
  // Another reference to this share.
  Ref ref();

  const std::vector<plat::SharedPtr<FileMetadata>>& getFiles() const { return files; }
  DownloadManager* getDownloadManager() const { return manager; }
  Extension* getExtension() const { return ext; }
  uint32_t getFlags() const { return flags; }
  uint32_t getShareId() const { return shareId; }
  // Numbers the requests made for this share's files.
  uint32_t nextRequestNo = 0;

 private:
  friend class Extension;

  explicit ShareProxy(DownloadManager* manager);
  ~ShareProxy();

  std::vector<plat::SharedPtr<FileMetadata>> files;
  DownloadManager* manager;
  Extension* ext;
  uint32_t flags;
  uint32_t shareId;
  int refCount = 1;
};

}  // namespace ft

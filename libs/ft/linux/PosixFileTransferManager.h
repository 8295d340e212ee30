// The connection manager of the user-interface process's file transfer: every connection is
// served local files by the one upload manager, and gets a download manager of its own. While
// it lives, entries read from a peer in this process keep only their "WIN32" attribute.
//
// Belongs to the thread of the extension it manages.

#pragma once

#include <ft/Extension.h>
#include <ftCommon/FileMetadata.h>

#include <memory>

namespace ft {

class PosixFileTransferManager : public ConnectionManager, public FileMetadata::AttributeFilter {
 public:
  explicit PosixFileTransferManager(Extension* ext);
  ~PosixFileTransferManager() override;
  PosixFileTransferManager(const PosixFileTransferManager&) = delete;
  PosixFileTransferManager& operator=(const PosixFileTransferManager&) = delete;

  UploadManager* createUploadManager(Extension* ext, rfb::Connection* conn) override;
  DownloadManager* createDownloadManager(Extension* ext, rfb::Connection* conn) override;
  // The upload manager is never deleted here.
  void releaseManagers(UploadManager* upload, DownloadManager* download) override;

  // A "WIN32" attribute (any case) of exactly four bytes.
  bool accept(const FileMetadata::Attribute& attribute) override;

  UploadManager* getUploadManager() const { return uploadManager.get(); }

 private:
  Extension* ext;
  std::unique_ptr<UploadManager> uploadManager;
};

}  // namespace ft

/*
 * While it lives, this object is the extension's connection manager and FileMetadata's global
 * attribute filter, and the destructor undoes both. Every connection shares the one owned upload
 * manager, while each gets a new DownloadManager that releaseManagers deletes.
 */
#include <ft/linux/PosixFileTransferManager.h>

#include <ft/DownloadManager.h>
#include <ft/UploadManager.h>

#include <strings.h>

namespace ft {

PosixFileTransferManager::PosixFileTransferManager(Extension* ext_)
    : ext(ext_), uploadManager(std::make_unique<UploadManager>(ext_)) {
  ext->setConnectionManager(this);
  FileMetadata::setAttributeFilter(this);
}

PosixFileTransferManager::~PosixFileTransferManager() {
  ext->setConnectionManager(nullptr);
  // Cleared so FileMetadata never calls a destroyed filter; entries read afterwards keep their
  // attributes again.
  FileMetadata::setAttributeFilter(nullptr);
}

UploadManager* PosixFileTransferManager::createUploadManager(Extension*, rfb::Connection*) {
  return uploadManager.get();
}

DownloadManager* PosixFileTransferManager::createDownloadManager(Extension* e,
                                                                 rfb::Connection* conn) {
  return new DownloadManager(e, conn);
}

void PosixFileTransferManager::releaseManagers(UploadManager*, DownloadManager* download) {
  delete download;
}

bool PosixFileTransferManager::accept(const FileMetadata::Attribute& attribute) {
  return strcasecmp(attribute.name.c_str(), "WIN32") == 0 && attribute.value.size() == 4;
}

}  // namespace ft

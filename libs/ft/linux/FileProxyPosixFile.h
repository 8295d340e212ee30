// A share entry that stands for a local file or folder: its name inside the share and its
// local path, filled from the file system, and its data read through an OverlappedInStream.

#pragma once

#include <ft/FileProxy.h>

#include <plat/String.h>

namespace ft {

class FileProxyPosixFile : public FileProxy {
 public:
  // Filled by FileMetadata::stat (with its "WIN32" attribute); a missing file throws.
  FileProxyPosixFile(const char* localPath, const char* shareName);
  // As a directory listing fills it: the same fields, no attributes.
  struct FromListing {};
  FileProxyPosixFile(const char* localPath, const char* shareName, FromListing);

  // Throws plat::SystemException "open" when the file cannot be opened for reading or is no
  // regular file (ENXIO, EISDIR) by now. The stream ends at the size listed, and fails when the
  // file the path names changes while it is read (see OverlappedInStream).
  std::unique_ptr<rdr::InStream> openStream(uint64_t start, rfb::Connection* conn,
                                            UploadManager* manager) override;

  const char* getLocalPath() const { return localPath.c_str(); }

 private:
  plat::String localPath;
};

}  // namespace ft

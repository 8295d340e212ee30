/*
 * Builds a share entry for a local path and opens its data for upload. Metadata comes from stat in
 * the constructor, and the listing form then drops the attributes. openStream opens only a regular
 * file and records its version. It then passes an OverlappedInStream the handle and a callback
 * that identifies the path's file afresh.
 */
#include <ft/linux/FileProxyPosixFile.h>

#include <ft/linux/OverlappedInStream.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/FileVersion.h>
#include <plat/Handle.h>

#include <fcntl.h>

#include <cerrno>

namespace ft {

FileProxyPosixFile::FileProxyPosixFile(const char* localPath_, const char* shareName)
    : FileProxy(shareName), localPath(localPath_) {
  stat(localPath.c_str());
}

FileProxyPosixFile::FileProxyPosixFile(const char* localPath_, const char* shareName, FromListing)
    : FileProxyPosixFile(localPath_, shareName) {
  attributes.clear();
}

std::unique_ptr<rdr::InStream> FileProxyPosixFile::openStream(uint64_t start, rfb::Connection*,
                                                              UploadManager*) {
  // A listed link leads to its file; a FIFO or a device is never data, whatever it became.
  const int fd = plat::tryOpenRegularFile(localPath.c_str(), true);
  if (fd < 0) throw plat::SystemException("open", errno);
  plat::Handle file(fd);
  const plat::FileVersion opened(file.fd());
  return std::make_unique<OverlappedInStream>(
      std::move(file), opened,
      [path = localPath] {
        // O_PATH opens without reading, so even a FIFO now at the path cannot block this open.
        plat::Handle now(open(path.c_str(), O_PATH | O_CLOEXEC));
        return plat::fileIdentity(now.fd());
      },
      start, size);
}

}  // namespace ft

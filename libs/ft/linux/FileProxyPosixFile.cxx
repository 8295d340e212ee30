#include <ft/linux/FileProxyPosixFile.h>

#include <ft/linux/OverlappedInStream.h>

#include <plat/Exception.h>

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
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw plat::SystemException("open", errno);
  return std::make_unique<OverlappedInStream>(plat::Handle(fd), start);
}

}  // namespace ft

#include <plat/FileVersion.h>

#include <sys/stat.h>

#include <cerrno>

namespace plat {

FileVersion::FileVersion(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw SystemException("fstat", errno);
  identity_ = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), true};
  size_ = uint64_t(st.st_size);
  modified_ = st.st_mtim;
}

void FileVersion::checkUnchanged(int fd, const FileIdentity& named) const {
  struct stat st;
  // A file that can no longer be looked at is not known to be the one opened.
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) != size_ ||
      st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec ||
      !named.known || named.dev != identity_.dev || named.ino != identity_.ino)
    throw FileChanged();
}

}  // namespace plat

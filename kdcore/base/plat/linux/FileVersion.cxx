#include <plat/FileVersion.h>

#include <sys/stat.h>

#include <cerrno>

namespace plat {

namespace {

bool same(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileVersion::FileVersion(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw SystemException("fstat", errno);
  identity_ = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), true};
  size_ = uint64_t(st.st_size);
  modified_ = st.st_mtim;
  statusChanged_ = st.st_ctim;
}

void FileVersion::checkUnchanged(int fd, const FileIdentity& named) const {
  struct stat st;
  // A file that can no longer be looked at is not known to be the one opened.
  if (fstat(fd, &st) != 0 || uint64_t(st.st_size) != size_ || !same(st.st_mtim, modified_) ||
      !same(st.st_ctim, statusChanged_) || !named.known || named.dev != identity_.dev ||
      named.ino != identity_.ino)
    throw FileChanged();
}

}  // namespace plat

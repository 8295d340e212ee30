/*
 * Owns one POSIX descriptor for a file that open creates with O_EXCL, so an existing path fails
 * with EEXIST. write retries on EINTR and may return fewer bytes than asked.
 */
#include <ft/linux/FileDescriptor.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ft {

FileDescriptor::~FileDescriptor() {
  if (fd != -1) ::close(fd);
}

void FileDescriptor::open(const char* path) {
  close();
  const int f = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (f < 0) throw plat::SystemException("open", errno);
  fd = f;
}

int FileDescriptor::write(const void* data, int len) {
  ssize_t n;
  do {
    n = ::write(fd, data, size_t(len));
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw plat::SystemException("write", errno);
  if (n == 0 && len > 0) throw plat::SystemException("write returned 0", EIO);
  PLAT_ASSERT_MSG(n <= len, "written <= len");
  return int(n);
}

void FileDescriptor::close() {
  if (fd == -1) return;
  const int f = fd;
  // fd is cleared before ::close, so even a close that throws never leaves the descriptor to be
  // closed a second time.
  fd = -1;
  if (::close(f) != 0 && errno != EINTR) throw plat::SystemException("close", errno);
}

}  // namespace ft

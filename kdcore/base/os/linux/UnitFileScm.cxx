/*
 * Holds what the unit-file service back-ends share. open() asks the subclass whether the manager
 * is reachable and demands root for changes. A service exists when its unit file does. Files are
 * read without following a symlink and written through an atomic writer with mode 0644.
 */
#include <os/linux/UnitFileScm.h>

#include <plat/AtomicFileWriter.h>
#include <plat/Exception.h>
#include <plat/Handle.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace os {

bool UnitFileScmBackend::open(bool forChanges) {
  if (!reachable()) return false;
  // Read-only access needs no privilege; for changes, a non-root caller gets EACCES.
  if (forChanges && geteuid() != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

bool UnitFileScmBackend::exists(const char* name) {
  struct stat st;
  // lstat, so a symlink counts as existing even when its target is gone.
  return lstat(unitPath(name).c_str(), &st) == 0;
}

void UnitFileScmBackend::sleep(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}

std::string UnitFileScmBackend::readFile(const std::string& path) {
  // O_NOFOLLOW makes open fail when the path itself is a symlink.
  plat::Handle fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throw plat::SystemException("open", errno);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd.fd(), buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

void UnitFileScmBackend::writeFile(const std::string& path, const std::string& text) {
  plat::AtomicFileWriter writer(path.c_str());
  // fchmod sets exactly 0644, whatever the umask.
  if (fchmod(fileno(writer.get()), 0644) != 0 ||
      std::fwrite(text.data(), 1, text.size(), writer.get()) != text.size())
    throw plat::SystemException("write", errno);
  writer.commit();
}

}  // namespace os

#include <os/PersistentStoreFile.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace os {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> components(const char* key) {
  if (!PersistentStore::validKey(key)) throw plat::Exception("Invalid persistent store key");
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = key;; ++p) {
    if (*p == '\\' || *p == '/' || !*p) {
      parts.push_back(part);
      part.clear();
      if (!*p) break;
    } else {
      part += *p;
    }
  }
  return parts;
}

// The folder holding the key's file, walked from the store's folder without following links;
// with create, missing folders are made (private). Invalid handle when a folder is missing.
plat::Handle openParent(const char* dir, const std::vector<std::string>& parts, bool create) {
  if (create) plat::mkDirs(dir);
  plat::Handle fd(open(dir, kDirFlags));
  if (!fd.valid()) {
    if (errno == ENOENT && !create) return fd;
    throw plat::SystemExceptionFmt("open(%s)", errno, dir);
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (create && mkdirat(fd.fd(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
      throw plat::SystemExceptionFmt("mkdir(%s)", errno, parts[i].c_str());
    plat::Handle next(openat(fd.fd(), parts[i].c_str(), kDirFlags));
    if (!next.valid()) {
      if (errno == ENOENT && !create) return next;
      throw plat::SystemExceptionFmt("open(%s)", errno, parts[i].c_str());
    }
    fd = std::move(next);
  }
  return fd;
}

void writeAll(int fd, const void* data, int len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, static_cast<size_t>(len));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw plat::SystemException("WriteFile", errno);
    }
    p += n;
    len -= static_cast<int>(n);
  }
}

}  // namespace

bool PersistentStoreFile::load(const char* key, plat::SecretBytes& out) {
  out.resize(0);
  try {
    std::vector<std::string> parts = components(key);
    plat::Handle dirFd = openParent(dir_.c_str(), parts, false);
    if (!dirFd.valid()) return false;
    // A FIFO or a device planted as the key's file must not hold up the start.
    plat::Handle fd(plat::tryOpenRegularFileAt(dirFd.fd(), parts.back().c_str()));
    if (!fd.valid()) return false;
    struct stat st;
    if (fstat(fd.fd(), &st) != 0) return false;
    if (st.st_size > INT_MAX)
      throw plat::Exception("Error: file is too large (%lld > %d)",
                            static_cast<long long>(st.st_size), INT_MAX);
    int size = static_cast<int>(st.st_size);
    out.resize(size);
    int got = 0;
    while (got < size) {
      ssize_t n = read(fd.fd(), out.buf + got, static_cast<size_t>(size - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw plat::Exception("Reading from file failed");
      got += static_cast<int>(n);
    }
    // A blob saved empty is found, and empty.
    return true;
  } catch (const plat::Exception&) {
    out.resize(0);
    return false;
  }
}

void PersistentStoreFile::save(const char* key, const void* data, int len) {
  std::vector<std::string> parts = components(key);
  plat::Handle dirFd = openParent(dir_.c_str(), parts, true);
  std::string tmp = parts.back() + ".tmp";
  plat::Handle fd(
      openat(dirFd.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) throw plat::SystemExceptionFmt("open(%s)", errno, tmp.c_str());
  try {
    writeAll(fd.fd(), data, len);
    if (fsync(fd.fd()) != 0) throw plat::SystemException("FlushFileBuffers", errno);
    fd.close();
    if (renameat(dirFd.fd(), tmp.c_str(), dirFd.fd(), parts.back().c_str()) != 0)
      throw plat::SystemException("MoveFileEx", errno);
  } catch (...) {
    unlinkat(dirFd.fd(), tmp.c_str(), 0);
    throw;
  }
}

void PersistentStoreFile::remove(const char* key) {
  if (!key || !*key) {
    plat::tryRmDir(dir_.c_str(), true);
    return;
  }
  std::vector<std::string> parts = components(key);
  // Every folder on the way, to remove the emptied ones from the bottom up.
  std::vector<plat::Handle> folders;
  folders.emplace_back(open(dir_.c_str(), kDirFlags));
  if (!folders.back().valid()) return;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    plat::Handle next(openat(folders.back().fd(), parts[i].c_str(), kDirFlags));
    if (!next.valid()) return;
    folders.push_back(std::move(next));
  }
  if (unlinkat(folders.back().fd(), parts.back().c_str(), 0) != 0 && errno != ENOENT)
    throw plat::SystemException("DeleteFile", errno);
  for (size_t i = parts.size() - 1; i-- > 0;) {
    if (unlinkat(folders[i].fd(), parts[i].c_str(), AT_REMOVEDIR) != 0) break;
  }
}

}  // namespace os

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

// The store's folder, made when missing with create. Invalid handle when it is missing.
plat::Handle openStore(const char* dir, bool create) {
  if (create) plat::mkDirs(dir);
  plat::Handle fd(open(dir, kDirFlags));
  if (!fd.valid()) {
    if (errno == ENOENT && !create) return fd;
    throw plat::SystemExceptionFmt("open(%s)", errno, dir);
  }
  return fd;
}

[[noreturn]] void refuseFolder(const char* dir) {
  throw plat::Exception("The state folder %s belongs to another account or others may change it",
                        dir);
}

// A folder another account owns, or others may change, holds nothing this user wrote for sure.
void checkOwnFolder(int fd, const char* dir) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, dir);
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) refuseFolder(dir);
}

// The folder holding the key's file, walked from the store's folder without following links;
// with create, missing folders are made (private). Invalid handle when a folder is missing.
plat::Handle openParent(const char* dir, const std::vector<std::string>& parts, bool create) {
  plat::Handle fd = openStore(dir, create);
  if (!fd.valid()) return fd;
  checkOwnFolder(fd.fd(), dir);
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
  const std::string& name = parts.back();
  const std::string tmp = name + ".tmp";
  plat::Handle fd(plat::tryCreateTempFileAt(dirFd.fd(), name.c_str()));
  if (!fd.valid()) throw plat::SystemExceptionFmt("open(%s)", errno, tmp.c_str());
  try {
    writeAll(fd.fd(), data, len);
    if (fsync(fd.fd()) != 0) throw plat::SystemException("FlushFileBuffers", errno);
    fd.close();
    if (!plat::tryReplaceFileAt(dirFd.fd(), tmp.c_str(), name.c_str()))
      throw plat::SystemException("MoveFileEx", errno);
  } catch (...) {
    unlinkat(dirFd.fd(), tmp.c_str(), 0);
    throw;
  }
}

void PersistentStoreFile::remove(const char* key) {
  if (!key || !*key) {
    clear();
    return;
  }
  std::vector<std::string> parts = components(key);
  // Every folder on the way, to remove the emptied ones from the bottom up.
  std::vector<plat::Handle> folders;
  folders.push_back(openStore(dir_.c_str(), false));
  if (!folders.back().valid()) return;
  checkOwnFolder(folders.back().fd(), dir_.c_str());
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    plat::Handle next(openat(folders.back().fd(), parts[i].c_str(), kDirFlags));
    if (!next.valid()) return;
    folders.push_back(std::move(next));
  }
  if (!plat::tryRemoveFileAt(folders.back().fd(), parts.back().c_str()))
    throw plat::SystemException("DeleteFile", errno);
  for (size_t i = parts.size() - 1; i-- > 0;) {
    if (unlinkat(folders[i].fd(), parts[i].c_str(), AT_REMOVEDIR) != 0) break;
  }
}

void PersistentStoreFile::clear() {
  plat::Handle fd = openStore(dir_.c_str(), false);
  if (!fd.valid()) return;
  struct stat st;
  if (fstat(fd.fd(), &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, dir_.c_str());
  // Another account's folder stays as it is.
  if (st.st_uid != geteuid()) refuseFolder(dir_.c_str());
  // What the store did not write stays; the folder is then the user's alone again.
  if (plat::emptyFolderAt(fd.fd()) && rmdir(dir_.c_str()) == 0) return;
  if (fchmod(fd.fd(), 0700) != 0) throw plat::SystemExceptionFmt("chmod(%s)", errno, dir_.c_str());
}

void PersistentStoreFile::checkFolder() const {
  plat::Handle fd = openStore(dir_.c_str(), false);
  if (fd.valid()) checkOwnFolder(fd.fd(), dir_.c_str());
}

}  // namespace os

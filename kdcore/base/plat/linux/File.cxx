// File-system calls on Linux: stat, open, rename, mkdir, ftruncate, fchmod/fchown.

#include <plat/File.h>
#include <plat/FileAt.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/time.h>

namespace plat {

namespace {

[[noreturn]] void throwPathError(const char* what, const char* path, int err) {
  throw SystemExceptionFmt("%s(%s)", err, what, path);
}

// Nanoseconds are added in 100 ns units: 500,000,000 ns adds 5,000,000.
int64_t toTicks(const timespec& ts) {
  return unixToTicks(ts.tv_sec) + ts.tv_nsec / 100;
}

}  // namespace

// Uses lstat, so a dangling symlink counts as present; any failure reads as absent.
bool pathExists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Only ENOENT and ENOTDIR mean absent; other errors, such as EACCES on a parent folder, throw.
bool fileExists(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throwPathError("fileExists", path, errno);
}

// Uses stat, so a symlink to a folder counts as a folder.
bool dirExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileGetSize(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throwPathError("fileGetSize", path, errno);
  // Folders report size 0 instead of their directory size.
  return S_ISDIR(st.st_mode) ? 0 : st.st_size;
}

int64_t fileGetTime(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) throwPathError("fileGetTime", path, errno);
  return toTicks(st.st_mtim);
}

// Measures the size by seeking to the end and then back to the saved position.
int64_t fileSize(FILE* file) {
  int64_t pos = fileTell(file);
  fileSeek(file, 0, SEEK_END);
  int64_t size = fileTell(file);
  fileSeek(file, pos, SEEK_SET);
  return size;
}

void chDir(const char* path) {
  if (!tryChDir(path)) throwPathError("chDir", path, errno);
}

bool tryChDir(const char* path) {
  return chdir(path) == 0;
}

// Retries when interrupted by a signal, and always adds O_CLOEXEC.
int tryFileOpenFd(const char* path, int oflag, int pmode) {
  int fd;
  do {
    fd = open(path, oflag | O_CLOEXEC, pmode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens in two steps. An O_PATH probe checks that the name is a regular file without reading it.
// Then a real read-only open is compared with the probe by device and inode, so a name swapped
// between the two steps fails with ENXIO. Other types fail with EISDIR, with ELOOP (a symlink when
// links are not followed) or with ENXIO. On success the descriptor is blocking again and belongs
// to the caller; on failure it returns -1 with errno set.
int tryOpenRegularFileWith(const std::function<int(int flags)>& open, bool followLinks) {
  const int nofollow = followLinks ? 0 : O_NOFOLLOW;
  struct stat named, opened;
  int err = 0;
  {
    // The probe is closed at the end of this block, once its stat result is kept.
    Handle probe(open(O_PATH | nofollow));
    if (!probe.valid()) return -1;
    if (fstat(probe.fd(), &named) != 0)
      err = errno;
    else if (!S_ISREG(named.st_mode))
      err = S_ISDIR(named.st_mode) ? EISDIR : S_ISLNK(named.st_mode) ? ELOOP : ENXIO;
  }
  if (err != 0) {
    errno = err;
    return -1;
  }
  // Non-blocking in case the name was swapped for a FIFO since it was looked at.
  Handle fd(open(O_RDONLY | O_NONBLOCK | O_NOCTTY | nofollow));
  if (!fd.valid()) return -1;
  if (fstat(fd.fd(), &opened) != 0)
    err = errno;
  else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    err = ENXIO;
  else if (fcntl(fd.fd(), F_SETFL, fcntl(fd.fd(), F_GETFL) & ~O_NONBLOCK) != 0)
    err = errno;
  if (err != 0) {
    fd.close();
    errno = err;
    return -1;
  }
  return fd.release();
}

int tryOpenRegularFileAt(int dirFd, const char* name, bool followLinks) {
  return tryOpenRegularFileWith(
      [&](int flags) {
        int fd;
        do {
          fd = openat(dirFd, name, flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
      },
      followLinks);
}

int tryOpenRegularFile(const char* path, bool followLinks) {
  // AT_FDCWD makes a relative path resolve against the current folder.
  return tryOpenRegularFileAt(AT_FDCWD, path, followLinks);
}

bool isFileOrFolder(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode);
}

int fileOpenFd(const char* path, int oflag, int pmode) {
  int fd = tryFileOpenFd(path, oflag, pmode);
  if (fd < 0) throwPathError("fileOpenFd", path, errno);
  return fd;
}

// Returns null with errno from open or fdopen; when fdopen fails, the descriptor is closed without
// close overwriting errno.
FILE* fileOpen(const char* path, int oflag, const char* mode, int pmode) {
  int fd = tryFileOpenFd(path, oflag, pmode);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, mode);
  if (!file) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return file;
}

// Never returns 0: reading nothing means either an error or end of file, and both throw. A
// negative len reads nothing and so throws EndOfStream.
int fileRead(FILE* file, void* buf, int len) {
  size_t n = fread(buf, 1, len > 0 ? len : 0, file);
  if (n > 0) return static_cast<int>(n);
  if (ferror(file)) throw StdlibException("reading from file failed");
  throw EndOfStream("End of file");
}

void fileSeek(FILE* file, int64_t offset, int origin) {
  if (!tryFileSeek(file, offset, origin)) throw SystemException("fileSeek", errno);
}

bool tryFileSeek(FILE* file, int64_t offset, int origin) {
  return fseeko(file, offset, origin) == 0;
}

int64_t fileTell(FILE* file) {
  int64_t pos = tryFileTell(file);
  if (pos < 0) throw SystemException("fileTell", errno);
  return pos;
}

int64_t tryFileTell(FILE* file) {
  return ftello(file);
}

void fileTruncate(FILE* file, int64_t size) {
  // Buffered bytes must reach the file first, or they would land beyond the new end later.
  if (fflush(file) != 0) throw SystemException("fileTruncate(fflush)", errno);
  int err;
  // ftruncate is repeated while interrupted; errno is captured at once so the loop test sees the
  // right value.
  do {
    err = ftruncate(fileno(file), size) == 0 ? 0 : errno;
  } while (err == EINTR);
  if (err) throw SystemException("fileTruncate(ftruncate)", err);
}

bool tryFileRemove(const char* path) {
  return unlink(path) == 0;
}

void fileRemove(const char* path) {
  if (!tryFileRemove(path)) throwPathError("fileRemove", path, errno);
}

bool tryFileRename(const char* from, const char* to) {
  return rename(from, to) == 0;
}

void fileRename(const char* from, const char* to) {
  if (!tryFileRename(from, to)) throw SystemExceptionFmt("fileRename(%s,%s)", errno, from, to);
}

namespace {

// Makes the effective user the owner, leaves the group unchanged, then applies kDirMode or
// kFileMode by type.
void restrictFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw SystemException("fstat", errno);
  if (fchown(fd, geteuid(), static_cast<gid_t>(-1)) != 0) throw SystemException("fchown", errno);
  if (fchmod(fd, S_ISDIR(st.st_mode) ? kDirMode : kFileMode) != 0)
    throw SystemException("fchmod", errno);
}

void restrictPath(const char* path) {
  // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps the open from hanging
  // on a FIFO.
  Handle fd(tryFileOpenFd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
  if (fd.fd() < 0) throwPathError("restrictFileToUser", path, errno);
  restrictFd(fd.fd());
}

}  // namespace

// With no descriptor, the path is used. When the descriptor fails with a system error, the path is
// tried instead, and with no path that error is rethrown.
void restrictFileToUser(int fd, const char* path) {
  if (fd < 0) {
    restrictPath(path);
    return;
  }
  try {
    restrictFd(fd);
  } catch (const SystemException&) {
    if (!path) throw;
    restrictPath(path);
  }
}

void restrictFileToUser(FILE* file, const char* path) {
  restrictFileToUser(file ? fileno(file) : -1, path);
}

// Returns true only when it made the folder. When the folder already exists it returns false, and
// it throws with the first mkdir errno when no folder is there. An existing folder is restricted
// only when privateDir and restrictExisting both hold.
bool mkDir(const char* path, bool privateDir, bool restrictExisting) {
  if (mkdir(path, privateDir ? kDirMode : 0755) == 0) return true;
  int err = errno;
  if (!dirExists(path)) throwPathError("mkDir", path, err);
  if (privateDir && restrictExisting) restrictFileToUser(-1, path);
  return false;
}

// Throws like mkDir when no folder can be there; an existing folder is left as it is.
bool tryMkDir(const char* path) {
  return mkDir(path, true, false);
}

bool mkDirSecure(const char* path) {
  return mkDirWithSecurity(path, kDirMode, 0);
}

// An existing folder owned by owner, or by anyone for kAnyOwner, stays in place, gets mode when
// mode >= 0, and the call returns false. Anything else at path, such as a file, a symlink or
// another user's folder, is renamed aside and a new folder is made, returning true. A negative
// mode means kDirMode with no explicit fchmod.
bool mkDirWithSecurity(const char* path, int mode, uid_t owner) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    bool accepted = false;
    if (S_ISDIR(st.st_mode)) {
      // Rights are set through a descriptor that cannot have been swapped for a symlink.
      Handle fd(tryFileOpenFd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
      struct stat fst;
      if (fd.fd() < 0 || fstat(fd.fd(), &fst) != 0)
        throw SystemExceptionFmt("GetNamedSecurityInfo failed for %s", errno, path);
      if (owner == kAnyOwner || fst.st_uid == owner) {
        if (mode >= 0 && fchmod(fd.fd(), mode) != 0)
          throw SystemExceptionFmt("SetNamedSecurityInfo failed for %s", errno, path);
        accepted = true;
      }
    }
    if (accepted) return false;
    // For example, /var/x is moved to /var/x.bad; fileRename throws when the name cannot be moved
    // aside.
    std::string aside = std::string(path) + ".bad";
    fileRename(path, aside.c_str());
  } else if (errno != ENOENT) {
    throw SystemExceptionFmt("GetNamedSecurityInfo failed for %s", errno, path);
  }

  // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits.
  if (mkdir(path, mode >= 0 ? (mode & 07777) : kDirMode) != 0)
    throw SystemExceptionFmt("CreateDirectory failed for %s", errno, path);
  // With no mode or owner to enforce, the folder as made by mkdir is enough.
  if (mode < 0 && owner == kAnyOwner) return true;
  Handle fd(tryFileOpenFd(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (fd.fd() < 0) throw SystemExceptionFmt("CreateDirectory failed for %s", errno, path);
  if (owner != kAnyOwner && fchown(fd.fd(), owner, static_cast<gid_t>(-1)) != 0)
    throw SystemExceptionFmt("SetNamedSecurityInfo failed for %s", errno, path);
  // The umask must not weaken or widen what was asked for.
  if (mode >= 0 && fchmod(fd.fd(), mode) != 0)
    throw SystemExceptionFmt("SetNamedSecurityInfo failed for %s", errno, path);
  return true;
}

// Reads the /proc/self/fd link of the descriptor; returns a null String when that link cannot be
// read.
String fileNameByHandle(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  ssize_t n = readlink(link, target, PATH_MAX);
  if (n < 0) return String();
  target[n] = 0;
  return String(target);
}

}  // namespace plat

#include <plat/LogDestFileSys.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>
#include <plat/path.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace plat::sys {

void checkLogFolder(const char* dir) {
  if (geteuid() != 0) return;
  // Folders still to be made are checked where they will be made.
  String existing(dir);
  struct stat st;
  while (lstat(existing.c_str(), &st) != 0 && errno == ENOENT && hasParent(existing.c_str()))
    existing = dirName(existing.c_str());
  char canonical[PATH_MAX];
  if (!realpath(existing.c_str(), canonical))
    throw SystemExceptionFmt("realpath(%s)", errno, existing.c_str());
  String folder(canonical);
  for (bool first = existing == dir;; first = false) {
    if (lstat(folder.c_str(), &st) != 0)
      throw SystemExceptionFmt("lstat(%s)", errno, folder.c_str());
    // Something else where the folder should be is for the folder's creation to report.
    if (first && !S_ISDIR(st.st_mode)) return;
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (othersMayWrite && (first || !sticky)))
      throw Exception("Log folder %s can be changed by other users", dir);
    if (!hasParent(folder.c_str())) return;
    folder = dirName(folder.c_str());
  }
}

namespace {

// Whether the regular file open for writing as fd is one to truncate: the log at path is this
// program's, looked at through a descriptor of its own that stands for the same file.
bool isOwnLogAt(const char* path, int fd, bool (*isOwnLog)(int fd)) {
  Handle reader(tryOpenRegularFile(path));
  if (!reader.valid()) return false;
  const FileIdentity written = fileIdentity(fd), read = fileIdentity(reader.fd());
  return written.known && read.known && written.dev == read.dev && written.ino == read.ino &&
         isOwnLog(reader.fd());
}

}  // namespace

FILE* openLogFile(const char* path, bool (*isOwnLog)(int fd)) {
  // Non-blocking until it is known what it is: a FIFO without a reader must not hang the
  // opening. Nothing is truncated before it is known to be the program's own.
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int raw = tryFileOpenFd(path, flags | O_CREAT | O_EXCL, kFileMode);
  const bool created = raw >= 0;
  if (!created && errno == EEXIST) raw = tryFileOpenFd(path, flags);
  if (raw < 0) throw SystemExceptionFmt("fileOpenFd(%s)", errno, path);
  Handle fd(raw);
  struct stat st;
  if (fstat(fd.fd(), &st) != 0) throw SystemExceptionFmt("fstat(%s)", errno, path);
  fcntl(fd.fd(), F_SETFL, fcntl(fd.fd(), F_GETFL) & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode) && (created || isOwnLogAt(path, fd.fd(), isOwnLog))) {
    if (ftruncate(fd.fd(), 0) != 0) throw SystemExceptionFmt("ftruncate(%s)", errno, path);
    // An earlier log that could not be moved aside, or a new file under a strict umask.
    if ((st.st_mode & 07777) != kFileMode && fchmod(fd.fd(), kFileMode) != 0)
      throw SystemExceptionFmt("fchmod(%s)", errno, path);
  } else if ((S_ISREG(st.st_mode) && st.st_size == 0 && st.st_uid == geteuid()) ||
             S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    // An empty file the person made for the log, a device or a pipe keeps its mode and takes the
    // lines as they come. A pipe whose reader goes must not end the process with SIGPIPE at the
    // next line.
    fcntl(fd.fd(), F_SETFL, fcntl(fd.fd(), F_GETFL) | O_APPEND);
    if (S_ISFIFO(st.st_mode)) signal(SIGPIPE, SIG_IGN);
  } else if (S_ISREG(st.st_mode)) {
    throw Exception("%s is not a log of this program and is left as it is", path);
  } else {
    throw SystemExceptionFmt("Not a file: %s", EINVAL, path);
  }
  FILE* file = fdopen(fd.fd(), "a");
  if (!file) throw SystemExceptionFmt("fdopen(%s)", errno, path);
  fd.release();
  return file;
}

namespace {

// -2 until standard error is captured.
std::atomic<int> startupFd{-2};

}  // namespace

void captureStderr(FILE* file) {
  std::fflush(stderr);
  int expected = -2;
  const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (!startupFd.compare_exchange_strong(expected, kept) && kept >= 0) close(kept);
  if (dup2(fileno(file), STDERR_FILENO) < 0) return;
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

int startupStderrFd() {
  const int fd = startupFd.load();
  return fd == -2 ? STDERR_FILENO : fd;
}

}  // namespace plat::sys

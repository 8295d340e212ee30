/*
 * Holds a C stdio stream and whether it is owned; setFile is the one place that closes an owned
 * stream, and open, close and the destructor all go through it. open turns Mode and Flags into
 * both an fopen mode string and open(2) flags, and maps "-" to the standard streams, which are
 * never owned. readAll and readLine read from the held stream and report failures as exceptions.
 */
#include <plat/StdioFile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <plat/Exception.h>
#include <plat/File.h>

namespace plat {

// A destructor must not throw, so an Exception from a failing fclose is dropped here.
StdioFile::~StdioFile() {
  try {
    close();
  } catch (const Exception&) {
  }
}

void StdioFile::setFile(FILE* file, bool owned) {
  FILE* old = file_;
  bool closeOld = owned_ && old;
  file_ = file;
  owned_ = owned;
  if (closeOld && fclose(old) != 0) throw StdlibException("fclose");
}

void StdioFile::flush() {
  if (file_ && fflush(file_) != 0) throw StdlibException("fflush");
}

void StdioFile::open(const char* path, int mode, int flags) {
  close();
  if (strcmp(path, "-") == 0) {
    if (mode == Read) {
      setFile(stdin, false);
    } else if (mode == Write) {
      fflush(stdout);
      setFile(stdout, false);
    } else {
      throw Exception("Invalid mode for stdin/stdout");
    }
    return;
  }

  const char* fmode;
  int oflag;
  if (mode == Read) {
    fmode = "r";
    oflag = O_RDONLY;
  } else if (mode == Write) {
    bool append = flags & Append;
    fmode = append ? "a" : "w";
    oflag = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  } else if (flags & Truncate) {
    fmode = "w+";
    oflag = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    fmode = "r+";
    oflag = O_RDWR | ((flags & Create) ? O_CREAT : 0);
  }

  if (mode == Read) {
    // What is read is a file: a FIFO or a device in its place is refused, never waited on.
    int fd = tryOpenRegularFile(path, true);
    FILE* file = fd >= 0 ? fdopen(fd, fmode) : nullptr;
    if (fd >= 0 && !file) {
      // errno is saved across ::close so the exception thrown below reports the fdopen failure
      // rather than anything close sets.
      int err = errno;
      ::close(fd);
      errno = err;
    }
    setFile(file, true);
  } else {
    setFile(fileOpen(path, oflag, fmode, kFileMode), true);
  }
  if (file_ && (flags & Private)) restrictFileToUser(file_, path);
  if (!file_ && !(flags & Quiet)) throw SystemExceptionFmt("Error opening \"%s\"", errno, path);
}

MBuf<unsigned char> StdioFile::readAll(int maxSize) {
  int64_t size = fileSize(file_);
  if (size > maxSize) {
    throw Exception("Error: file is too large (%lld > %d)", static_cast<long long>(size), maxSize);
  }
  MBuf<unsigned char> data;
  // For a size of 0 nothing is prepared and the loop reads nothing, so total stays 0 and the throw
  // below follows.
  if (size > 0) data.prepare(static_cast<int>(size));
  // A file that shrinks while we read must not hand out the unread rest of the buffer.
  size_t total = 0;
  while (total < static_cast<size_t>(size)) {
    size_t n = fread(data.buf + total, 1, size - total, file_);
    if (n == 0) break;
    total += n;
  }
  if (ferror(file_) || total == 0) throw StdlibException("Reading from file failed");
  // When fewer bytes arrived, e.g. size 100 but 60 read, the buffer is reassigned to its first 60
  // bytes.
  if (total < static_cast<size_t>(size)) data.assign(static_cast<int>(total), data.buf);
  return data;
}

bool StdioFile::readLine(DString& line) {
  line.clear();
  bool any = false;
  char chunk[4096];
  // A line longer than one chunk spans several fgets calls; only a chunk ending in LF finishes it,
  // and a last line without LF ends at the end of the file.
  while (fgets(chunk, sizeof chunk, file_)) {
    any = true;
    size_t n = strlen(chunk);
    bool complete = n > 0 && chunk[n - 1] == '\n';
    line.append(chunk, static_cast<int>(complete ? n - 1 : n));
    if (complete) break;
  }
  if (ferror(file_)) throw SystemException("Error reading from file", errno);
  line.makeValidUtf8();
  return any;
}

}  // namespace plat

// What a file being sent was when it was opened, to tell at the end of reading whether it changed
// meanwhile. Nothing here keeps other programs from writing a file that is being read: an
// editor's save truncates it and writes it anew, or puts another file under its name, and bytes
// read across that are parts of two files. Every sender of files keeps this one rule, so a
// viewer hears the same about such a file whichever protocol carried it.

#pragma once

#include <plat/Exception.h>
#include <plat/FileAt.h>

#include <cstdint>
#include <ctime>

namespace plat {

// The error of a file that changed while it was sent, on every protocol.
class FileChanged : public Exception {
 public:
  FileChanged() noexcept : Exception("File changed while it was sent") {}
};

class FileVersion {
 public:
  // Of the file open as fd; SystemException "fstat" when it cannot be looked at.
  explicit FileVersion(int fd);

  uint64_t size() const { return size_; }

  // Throws FileChanged when the file open as fd has another size, modification time or
  // status-change time by now, or when named, what the name it was opened by stands for now
  // (fileIdentity of it; not known for a name that is gone), is another file. A save that puts
  // the old modification time back (cp -p, touch -r) still moves the status-change time, which
  // nobody can set back; a change of mode or owner moves it too, and fails the file as well.
  void checkUnchanged(int fd, const FileIdentity& named) const;

 private:
  FileIdentity identity_;
  uint64_t size_ = 0;
  struct timespec modified_ = {};
  struct timespec statusChanged_ = {};
};

}  // namespace plat

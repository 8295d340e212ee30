// The descriptor of a file being received: created new (never over an existing file), written,
// closed when it goes.

#pragma once

#include <plat/FileAt.h>

namespace ft {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  // Throws plat::SystemException "open".
  void open(const char* path);
  // Writes some of the block and returns the count (fewer than len: the caller writes the rest
  // later); throws plat::SystemException "write" or "write returned 0".
  int write(const void* data, int len);
  // Throws plat::SystemException "close" when the system reports that data was not stored.
  void close();
  bool isOpen() const { return fd != -1; }
  // The file open now (unknown when none is).
  plat::FileIdentity identity() const { return plat::fileIdentity(fd); }

 private:
  int fd = -1;
};

}  // namespace ft

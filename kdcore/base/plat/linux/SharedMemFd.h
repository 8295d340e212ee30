// Shared memory over a sealed memfd, mapped read-write.

#pragma once

#include <plat/Handle.h>
#include <plat/SharedMem.h>

namespace plat {

class SharedMemFd : public SharedMem {
 public:
  explicit SharedMemFd(int size);
  // Maps a section received from another process (fd taken over); see SharedMem::open.
  SharedMemFd(Handle fd, int size);
  ~SharedMemFd() override;

  int fd() const override { return fd_.fd(); }

 private:
  void map();

  Handle fd_;
};

}  // namespace plat

// Anonymous shared memory that can be handed to another process inside a message; its wire
// form is written and read beside the streams (rdr/SharedMemWire.h).

#pragma once

#include <plat/Handle.h>

#include <cstdint>
#include <memory>

namespace plat {

class SharedMem {
 public:
  static std::unique_ptr<SharedMem> create(int size);
  // Maps a section that arrived from another process (fd taken over); the descriptor must be at
  // least size bytes and sealed against shrinking, so the mapping can never lose its pages.
  static std::unique_ptr<SharedMem> open(Handle fd, int size);

  virtual ~SharedMem() = default;
  SharedMem(const SharedMem&) = delete;
  SharedMem& operator=(const SharedMem&) = delete;

  // The descriptor that carries the section to another process.
  virtual int fd() const = 0;

  char* data = nullptr;
  int size = 0;
  const int64_t id;  // serial number within the process, from 1

 protected:
  SharedMem();
};

}  // namespace plat

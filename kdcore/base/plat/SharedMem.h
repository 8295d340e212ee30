// Anonymous shared memory that can be handed to another process inside a message.
//
// Wire form: size (U32) then the token (U64) under which the section's descriptor travels with
// the message (FdCarrier). The stream written to or read from must implement FdCarrier.

#pragma once

#include <cstdint>
#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {

class SharedMem {
 public:
  static std::unique_ptr<SharedMem> create(int size);
  // Maps the section that arrived with the message; the descriptor must be at least the
  // announced size and sealed against shrinking, so the mapping can never lose its pages.
  static std::unique_ptr<SharedMem> readFrom(rdr::InStream& is);

  virtual ~SharedMem() = default;
  SharedMem(const SharedMem&) = delete;
  SharedMem& operator=(const SharedMem&) = delete;

  // processId names the receiver where a handle must be made valid for it; a descriptor
  // travelling with the message needs no such step.
  virtual void writeTo(rdr::OutStream& os, int processId) = 0;

  char* data = nullptr;
  int size = 0;
  const int64_t id;  // serial number within the process, from 1

 protected:
  SharedMem();
};

}  // namespace plat

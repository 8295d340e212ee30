/*
 * Builds both new and received shared memory sections as SharedMemFd objects, each numbered from
 * one process-wide atomic counter.
 */
#include <plat/SharedMem.h>

#include <atomic>

#include <plat/linux/SharedMemFd.h>

namespace plat {

namespace {
std::atomic<int64_t> lastId{0};
}

// Pre-incrementing from 0 makes the first id 1, and the atomic increment keeps ids distinct across
// threads.
SharedMem::SharedMem() : id(++lastId) {}

std::unique_ptr<SharedMem> SharedMem::create(int size) {
  return std::make_unique<SharedMemFd>(size);
}

std::unique_ptr<SharedMem> SharedMem::open(Handle fd, int size) {
  return std::make_unique<SharedMemFd>(std::move(fd), size);
}

}  // namespace plat

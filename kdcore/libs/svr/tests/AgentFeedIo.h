// A channel end fed by hand for the fuzz targets of the agent pipe: what arrives is fed in
// chunks, and descriptors come from a fake shared-memory provider.
// A token names a fresh memory file: bits 0-19 give its size, bit 20 seals it against
// shrinking, bit 21 means no descriptor arrived.

#pragma once

#include <io/testing/FeedIo.h>
#include <plat/FdCarrier.h>
#include <rdr/testing/FeedInStream.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace svr::test {

class FakeShmIn : public rdr::testing::FeedInStream, public plat::FdCarrier {
 public:
  using FeedInStream::FeedInStream;
  uint64_t attachFd(int) override { return 0; }
  int takeFd(uint64_t token) override {
    if (token & (1u << 21)) return -1;
    int fd = memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(token & 0xfffff)) != 0) {
      close(fd);
      return -1;
    }
    if (token & (1u << 20)) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
  }
};

using AgentFeedIo = io::testing::BasicFeedIo<FakeShmIn>;

}  // namespace svr::test

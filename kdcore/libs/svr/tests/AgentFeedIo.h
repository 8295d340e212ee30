// A channel end fed by hand for the fuzz targets of the agent pipe: what arrives is fed in
// chunks, what is written is dropped, and descriptors come from a fake shared-memory provider.
// A token names a fresh memory file: bits 0-19 give its size, bit 20 seals it against
// shrinking, bit 21 means no descriptor arrived.

#pragma once

#include <io/Io.h>
#include <plat/FdCarrier.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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

class AgentFeedIo : public io::Io {
 public:
  explicit AgentFeedIo(int bufSize) : feed(bufSize) {
    in = &feed;
    out = &sink;
  }
  void setHandler(io::IoHandler* h, bool) override { handler = h; }
  void shutdown(bool, bool) override { delete this; }
  const char* getDescription() override { return "feed"; }
  const char* getPeerName() override { return ""; }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int) override {}

  // Feeds input in chunks of chunk bytes while connected() holds, then the end.
  template <typename Connected>
  void feedAll(const std::string& input, size_t chunk, Connected connected) {
    for (size_t pos = 0; pos <= input.size() && connected(); pos += chunk) {
      if (pos < input.size())
        feed.feed(input.substr(pos, chunk));
      else
        feed.end();
      handler->ioReadable(this);
    }
  }

  FakeShmIn feed;
  rdr::NullOutStream sink;
  io::IoHandler* handler = nullptr;
};

}  // namespace svr::test

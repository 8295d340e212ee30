// The drip-feed harness for restartable readers: the same input is fed to a reader all at once,
// one byte at a time and in random chunks over a non-blocking socketpair, and every way must give
// the same messages. A reader that keeps state wrongly across a would-block shows up as a
// difference between the runs.

#pragma once

#include <rdr/BufferedInStream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdr::testing {

// Reads what it can without blocking and appends each completed message to out. It may throw
// EndOfStream once the source has ended.
class DripReader {
 public:
  virtual ~DripReader() = default;
  virtual void readAvailable(std::vector<std::string>& out) = 0;
};

// Builds a fresh reader over the source of one run.
using DripReaderFactory = std::function<std::unique_ptr<DripReader>(InStream& source)>;

// A buffered, non-blocking stream over the reading end of a socket.
class SocketSource : public BufferedNonBlockableInStream {
 public:
  explicit SocketSource(int fd, int bufSize = -1);

 protected:
  int readData(uint8_t* buf, int maxLen) override;

 private:
  int fd;
};

struct DripResult {
  std::vector<std::string> messages;
  bool ended = false;  // the reader ran into the end of the source
  std::string error;   // "[type] message" of any other exception that left the reader
};

// Feeds input in chunks of chunkSize bytes (0: all at once), calling the reader after each.
DripResult dripFeed(const std::string& input, const DripReaderFactory& factory, size_t chunkSize,
                    int bufSize = -1);
// Feeds input in chunks of random sizes from 1 to maxChunk.
DripResult dripFeedRandom(const std::string& input, const DripReaderFactory& factory, uint64_t seed,
                          size_t maxChunk, int bufSize = -1);

// Expects all-at-once, byte-at-a-time and random chunking to agree; returns the all-at-once run.
DripResult expectSameMessages(const std::string& input, const DripReaderFactory& factory,
                              int bufSize = -1);

}  // namespace rdr::testing

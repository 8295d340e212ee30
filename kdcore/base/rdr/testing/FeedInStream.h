// A non-blocking source that a test fills by hand: reads take what has been fed, would block
// when nothing is there, and end once end() was called.

#pragma once

#include <rdr/BufferedInStream.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace rdr::testing {

class FeedInStream : public BufferedNonBlockableInStream {
 public:
  explicit FeedInStream(int bufSize = -1) : BufferedNonBlockableInStream(bufSize) {
    setNonBlocking(true);
  }

  void feed(const std::string& bytes) { pending += bytes; }
  void end() { ended = true; }
  // Each readData call delivers at most this many bytes.
  void setChunk(int n) { chunk = n; }

 protected:
  int readData(uint8_t* buf, int maxLen) override {
    int n = std::min({maxLen, static_cast<int>(pending.size()), chunk});
    if (n == 0) {
      if (ended) throw EndOfStream("End of IO stream");
      return 0;
    }
    memcpy(buf, pending.data(), n);
    pending.erase(0, n);
    return n;
  }

 private:
  std::string pending;
  bool ended = false;
  int chunk = 1 << 30;
};

}  // namespace rdr::testing

// A connection whose input a test or fuzz target feeds by hand and whose output goes nowhere;
// the owner calls the handler itself after feeding, or lets feedAll do both. In is the input
// stream: a FeedInStream, or one derived from it that also hands out descriptors.

#pragma once

#include <io/Io.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <string>

namespace io::testing {

template <typename In>
class BasicFeedIo : public io::Io {
 public:
  explicit BasicFeedIo(int bufSize) : feed(bufSize) {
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

  // Feeds input in chunks of chunk bytes while connected() holds, then the end, telling the
  // handler after each.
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

  In feed;
  rdr::NullOutStream sink;
  io::IoHandler* handler = nullptr;
};

using FeedIo = BasicFeedIo<rdr::testing::FeedInStream>;

}  // namespace io::testing

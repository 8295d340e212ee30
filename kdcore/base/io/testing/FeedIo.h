// A connection whose input a test or fuzz target feeds by hand and whose output goes nowhere;
// the owner calls the handler itself after feeding.

#pragma once

#include <io/Io.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/testing/FeedInStream.h>

namespace io::testing {

class FeedIo : public io::Io {
 public:
  explicit FeedIo(int bufSize) : feed(bufSize) {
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

  rdr::testing::FeedInStream feed;
  rdr::NullOutStream sink;
  io::IoHandler* handler = nullptr;
};

}  // namespace io::testing

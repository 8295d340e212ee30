// A connection whose input a test or fuzz target feeds by hand; what is written to it is kept
// for the test to take. Nothing else happens by itself: the owner calls the handler after
// feeding, or lets feedAll do both, or drives a protocol itself. A handler that stops with
// input left and asks to be told again (markReadable) is told again by feedAll; an owner that
// calls the handler itself does so while takeMark() says so. In is the input stream: a
// FeedInStream, or one derived from it that also hands out descriptors.
//
// Like any connection, one made with new gives itself over on shutdown (deletes itself);
// HeldFeedIo is the one a test holds as an object, which a shutdown leaves alone.

#pragma once

#include <io/DgramSwitch.h>
#include <io/Io.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <string>
#include <utility>

namespace io::testing {

template <typename In, bool kSelfOwned = true>
class BasicFeedIo : public io::Io {
 public:
  // bufSize: the input's buffer size (-1: the stream's default).
  explicit BasicFeedIo(int bufSize = -1) : input(bufSize) {
    in = &input;
    out = &written;
  }
  void setHandler(io::IoHandler* h, bool) override { handler = h; }
  void shutdown(bool, bool) override {
    if (kSelfOwned) delete this;
  }
  const char* getDescription() override { return "feed"; }
  const char* getPeerName() override { return "feed"; }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int) override {}
  void markReadable() override { readableMarked = true; }
  plat::SharedPtr<io::DgramSwitch> getDgramSwitch() override { return dgramSwitch; }

  void feed(const std::string& bytes) { input.feed(bytes); }
  // Feeds input in chunks of chunk bytes while connected() holds, then the end, telling the
  // handler after each.
  template <typename Connected>
  void feedAll(const std::string& bytes, size_t chunk, Connected connected) {
    for (size_t pos = 0; pos <= bytes.size() && connected(); pos += chunk) {
      if (pos < bytes.size())
        input.feed(bytes.substr(pos, chunk));
      else
        input.end();
      handler->ioReadable(this);
      while (connected() && takeMark())
        handler->ioReadable(this);
    }
  }
  // Whether the handler asked to be told again since the last call.
  bool takeMark() { return std::exchange(readableMarked, false); }
  // Everything written so far, and forgets it.
  std::string take() {
    std::string s(reinterpret_cast<const char*>(written.data()), written.length());
    written.clear();
    return s;
  }

  In input;
  rdr::MemOutStream written;
  io::IoHandler* handler = nullptr;
  bool readableMarked = false;
  // Set: the connection carries datagrams too.
  plat::SharedPtr<io::DgramSwitch> dgramSwitch;
};

using FeedIo = BasicFeedIo<rdr::testing::FeedInStream>;
using HeldFeedIo = BasicFeedIo<rdr::testing::FeedInStream, false>;

}  // namespace io::testing

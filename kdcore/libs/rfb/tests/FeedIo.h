// A connection for byte-exact protocol tests: the test feeds the input by hand (reads that find
// nothing would block) and reads what was written from a memory stream. No loop is involved: the
// test drives the protocol itself.

#pragma once

#include <io/DgramSwitch.h>
#include <io/Io.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <string>

namespace rfb::testing {

class FeedIo : public io::Io {
 public:
  FeedIo() {
    in = &feedIn;
    out = &written;
  }

  void setHandler(io::IoHandler*, bool) override {}
  void shutdown(bool, bool) override {}
  const char* getDescription() override { return "feed"; }
  const char* getPeerName() override { return "feed"; }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int) override {}
  plat::SharedPtr<io::DgramSwitch> getDgramSwitch() override { return dgramSwitch; }

  void feed(const std::string& bytes) { feedIn.feed(bytes); }
  // Everything written so far, and forgets it.
  std::string take() {
    std::string s(reinterpret_cast<const char*>(written.data()), written.length());
    written.clear();
    return s;
  }

  rdr::testing::FeedInStream feedIn;
  rdr::MemOutStream written;
  // Set: the connection carries datagrams too.
  plat::SharedPtr<io::DgramSwitch> dgramSwitch;
};

}  // namespace rfb::testing

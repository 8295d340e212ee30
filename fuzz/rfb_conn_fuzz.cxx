// A server connection fed arbitrary client bytes in chunks whose size the input chooses: the
// greeting (the fuzzer's own, or a valid one of a version it picks) and, after a security phase
// that succeeds at once, the client messages of that version. Every failure must be an
// exception that closes the connection, never an assertion or a memory error.

#include <io/testing/FeedIo.h>
#include <rfb/Encoder.h>
#include <rfb/SConnection.h>
#include <rfb/tests/Recorder.h>
#include <rfb/tests/TestProto.h>
#include <rfbenc/StandardEncoders.h>

#include <plat/TimerManager.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kGreetings[] = {"RFB 003.003\n", "RFB 003.008\n", "RFB 004.001\n",
                                  "RFB 005.000\n"};

struct Setup {
  Setup() {
    rfb::registerStandardEncoders();
    rfb::SConnection::registerProtoFactory(3, &f3);
    rfb::SConnection::registerProtoFactory(4, &f4);
    rfb::SConnection::registerProtoFactory(5, &f5);
  }
  plat::TimerManager timers;
  rfb::testing::TestProtoFactory f3{rfb::Version(3, 8)}, f4{rfb::Version(4, 1)},
      f5{rfb::Version(5, 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  const int mode = data[0];
  const size_t chunk = 1 + data[1] % 97;
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  // Modes below 4 put a valid greeting first; the others leave it to the input.
  if (mode < 4) input = kGreetings[mode] + input;

  rfb::testing::Recorder rec;
  io::testing::HeldFeedIo io;
  rfb::SConnection conn(&rec);
  conn.accept(&io);
  try {
    conn.sendVersion();
    for (size_t pos = 0; pos < input.size(); pos += chunk) {
      io.feed(input.substr(pos, chunk));
      while (conn.processMsg()) {
      }
      if (conn.state == rfb::SConnection::stateClosed) break;
    }
  } catch (plat::Exception& e) {
    conn.close(rec.makeConnClose(e));
  }
  return 0;
}

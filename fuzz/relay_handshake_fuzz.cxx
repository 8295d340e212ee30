// The data-relay connector on any relay bytes: the first input byte gives the size of the pieces
// in which the rest arrives. Every run must end in exactly one report.

#include <hosted/native/DataRelayConnector.h>

#include <io/testing/MemIo.h>
#include <io/testing/PairConnector.h>

#include <plat/TimerManager.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using io::testing::MemIo;

plat::MBuf<unsigned char> bytesOf(const char* text) {
  plat::MBuf<unsigned char> b;
  b.assign(static_cast<int>(strlen(text)), reinterpret_cast<const unsigned char*>(text));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4000) return 0;
  const size_t piece = data[0] % 32 + 1;
  const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);

  plat::TimerManager timers;
  io::testing::ReportCounter outcome;
  {
    MemIo* relay = nullptr;
    hosted::DataRelayConnector connector(std::make_unique<io::testing::PairConnector>(&relay),
                                         bytesOf("session"), bytesOf("secret"));
    connector.start(&outcome);
    for (int i = 0; i < 3; ++i)
      MemIo::turn();
    if (!relay) std::abort();
    for (size_t at = 0; at < reply.size() && !outcome.reports; at += piece) {
      io::testing::drainInput(relay);
      std::string bytes = reply.substr(at, piece);
      relay->getOutStream()->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
      relay->getOutStream()->flush();
      MemIo::turn();
      MemIo::turn();
    }
    // The end of the stream settles a handshake that still waits.
    relay->shutdown(false, false);
    for (int i = 0; i < 10 && !outcome.reports; ++i)
      MemIo::turn();
  }
  for (int i = 0; i < 5; ++i)
    MemIo::turn();
  if (outcome.reports != 1) std::abort();
  return 0;
}

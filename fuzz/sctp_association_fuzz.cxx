// An established SCTP association (data in flight both ways) fed packets from the network.
// Input: records of one flags byte, a 16-bit length and the packet. The packet's ports, and
// unless flag 1 is set its verification tag, are replaced by those the association expects, so
// the chunks reach its state machine; flag 2 first lets 100 ms of simulated time pass. Then the
// association runs on for a while and shuts down. Nothing may assert or leak, and what the
// other end receives stays intact.

#include <io/SctpIo.h>
#include <io/testing/SctpPair.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
constexpr int64_t kMs = 10'000;
constexpr int64_t kSecond = 10'000'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  io::testing::SimClock sim;
  io::testing::LinkConfig link;
  link.delay = 10 * kMs;
  io::testing::SctpPair pair(link, link);
  pair.open();
  if (!sim.runUntil([&] { return pair.established(); }, 10 * kSecond)) return 0;
  pair.a.send(20'000);
  pair.b.send(20'000);
  sim.runFor(5 * kMs);
  size_t pos = 0;
  std::vector<uint8_t> packet;
  while (pos + 3 <= size && pair.a.io) {
    uint8_t flags = data[pos];
    size_t len = size_t(data[pos + 1]) << 8 | data[pos + 2];
    pos += 3;
    len = std::min(len, size - pos);
    packet.assign(data + pos, data + pos + len);
    pos += len;
    if (flags & 2) sim.runFor(100 * kMs);
    if (!pair.a.io) break;
    if (packet.size() >= 12) {
      for (int i : {0, 2}) {
        packet[i] = 0x26;
        packet[i + 1] = 0xab;
      }
      if (!(flags & 1)) {
        uint32_t tag = pair.a.io->getMyTag();
        for (int i = 0; i < 4; ++i)
          packet[4 + i] = static_cast<uint8_t>(tag >> (24 - 8 * i));
      }
    }
    pair.a.io->packetReceived(io::Packet{static_cast<int>(packet.size()), packet.data()});
  }
  sim.runFor(2 * kSecond);
  // Injected DATA may well not match a's pattern; b's stream comes from a alone.
  PLAT_ASSERT(!pair.b.corrupt);
  if (pair.a.io && !pair.a.io->isShutdownRequested()) pair.a.io->shutdown(true, true);
  if (pair.b.io && !pair.b.io->isShutdownRequested()) pair.b.io->shutdown(true, true);
  sim.runFor(10 * kSecond);
  return 0;
}

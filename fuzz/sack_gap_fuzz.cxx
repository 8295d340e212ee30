// SACK gap walking: two SACK chunks from the network (the previous and the new one) compared by
// the delta walk over a window of TSNs chosen by the input, and the new gaps kept in a range
// set as the send side keeps its marks.

#include <io/SctpPacket.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

// Layout: start TSN (4), window length (2), highest offset (2), the length of the first chunk
// (2), the first SACK chunk, the second SACK chunk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10 || size > 65535) return 0;
  uint32_t start = get32(data);
  uint32_t window = uint32_t(data[4]) << 8 | data[5];
  uint32_t highest = start + (uint32_t(data[6]) << 8 | data[7]);
  size_t firstLen = size_t(data[8]) << 8 | data[9];
  if (firstLen > size - 10) return 0;
  io::Packet first{static_cast<int>(firstLen), data + 10};
  io::Packet second{static_cast<int>(size - 10 - firstLen), data + 10 + firstLen};

  plat::RangeList previous, current;
  uint32_t ack = 0, arwnd = 0;
  if (!io::parseSackChunk(first, ack, arwnd, previous)) return 0;
  if (!io::parseSackChunk(second, ack, arwnd, current)) return 0;

  uint32_t end = start + window;
  uint32_t last = start - 1;
  uint32_t visits = 0;
  for (io::SackDeltaIterator it(previous, current, start, end, highest); !it.done(); it.next()) {
    PLAT_ASSERT(!io::tsnLess(it.tsn(), start) && io::tsnLess(it.tsn(), end));
    PLAT_ASSERT(io::tsnLess(last, it.tsn()));
    last = it.tsn();
    PLAT_ASSERT(++visits <= window);
  }

  plat::RangeSet marks;
  uint64_t expected = 0;
  for (size_t i = 0; i < current.size(); ++i) {
    marks.insert(current[i].start, current[i].end);
    expected += current[i].end - current[i].start;
  }
  PLAT_ASSERT(marks.count() == expected && marks.size() == current.size());
  for (size_t i = 0; i < previous.size() && !marks.empty(); ++i)
    marks.remove(previous[i].start);
  return 0;
}

// ChannelData framing over arbitrary bytes: the reader never reads outside the datagram, and
// what it accepts is written back to the same header and data.

#include <hosted/native/TurnDgram.h>

#include <rdr/OutStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  // The datagram in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> dgram(data, data + size);
  uint16_t number = 0;
  io::Packet payload;
  if (!hosted::readChannelData(io::Packet{int(size), dgram.data()}, &number, &payload)) {
    if (size >= 4 && (dgram[2] << 8 | dgram[3]) + 4 <= int(size)) abort();
    return 0;
  }
  if (payload.data != dgram.data() + 4 || payload.length > int(size) - 4) abort();

  rdr::MemOutStream out;
  hosted::writeChannelData(out, number, io::PacketBufs{1, &payload});
  if (out.length() != payload.length + 4 || memcmp(out.data(), dgram.data(), out.length()) != 0)
    abort();
  return 0;
}

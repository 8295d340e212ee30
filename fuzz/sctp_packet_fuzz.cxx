// SCTP packets from the network: the common header, the chunk walk and every chunk reader, as
// the association applies them before any authentication.

#include <io/SctpPacket.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>

// Checks arbitrary bytes as one SCTP packet: after the common header parses, the walker yields
// chunks, and each chunk is dispatched on its type byte to the matching reader, whose accepted
// output is checked with assertions. The cookie buffer, the reply writer and the SACK range list
// are shared by all chunks of the packet. Unknown chunk types are reported into the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  io::Packet packet{static_cast<int>(size), data};
  io::SctpCommonHeader header;
  if (!io::parseCommonHeader(packet, header)) return 0;
  static const uint8_t kSecret[64] = {1, 2, 3};
  uint8_t cookie[io::sctp::kMaxPacket];
  uint8_t reply[io::sctp::kMaxPacket];
  // With room for only 200 bytes, a few unknown chunks fill the reply and reach the OutStreamFull
  // catch below.
  io::SctpPacketWriter out(reply, 200);
  io::SctpChunkWalker walk(packet);
  io::Packet chunk;
  plat::RangeList ranges;
  while (walk.next(chunk)) {
    // Each chunk holds at least its 4-byte header and ends inside the input.
    PLAT_ASSERT(chunk.length >= 4 && chunk.data + chunk.length <= data + size);
    switch (chunk.data[0]) {
      case io::sctp::kData: {
        io::SctpDataInfo info;
        if (io::parseDataChunk(chunk, info)) PLAT_ASSERT(info.data.length >= 1);
        break;
      }
      case io::sctp::kInit: {
        io::SctpInitInfo info;
        if (io::parseInitChunk(chunk, info)) PLAT_ASSERT(info.arwnd <= 0x7fffffffu);
        break;
      }
      case io::sctp::kInitAck: {
        io::SctpInitInfo info;
        int len = 0;
        // len reports how many cookie bytes were copied, which can never exceed the chunk.
        if (io::parseInitAckChunk(chunk, info, cookie, sizeof(cookie), len))
          PLAT_ASSERT(len >= 0 && len <= chunk.length);
        break;
      }
      case io::sctp::kSack: {
        uint32_t ack = 0, arwnd = 0;
        if (io::parseSackChunk(chunk, ack, arwnd, ranges)) {
          for (size_t i = 0; i < ranges.size(); ++i) {
            // Each gap lies past the cumulative ack, and each starts after the previous gap's end,
            // so gaps are ordered and disjoint.
            PLAT_ASSERT(io::tsnLess(ack, ranges[i].start));
            if (i > 0) PLAT_ASSERT(io::tsnLess(ranges[i - 1].end, ranges[i].start));
          }
        }
        break;
      }
      case io::sctp::kHeartbeat:
      case io::sctp::kHeartbeatAck: {
        io::Packet info;
        if (io::parseHeartbeatInfo(chunk, info))
          PLAT_ASSERT(info.data + info.length <= chunk.data + chunk.length);
        break;
      }
      case io::sctp::kAbort:
      case io::sctp::kError:
        io::describeErrorCauses(chunk);
        break;
      case io::sctp::kCookieEcho: {
        uint32_t tag = header.verificationTag;
        io::SctpCookieInfo info;
        // The body starts past the 4-byte chunk header; the assertion above keeps chunk.length - 4
        // from going negative.
        io::validateStateCookie(io::Packet{chunk.length - 4, chunk.data + 4},
                                io::Packet{sizeof(kSecret), kSecret}, tag, info);
        break;
      }
      default:
        try {
          out.writeUnrecognizedChunkError(chunk);
        } catch (const rdr::OutStreamFull&) {
          // The reply is full; the association sends what it has.
        }
        break;
    }
  }
  return 0;
}

// Media datagrams from the network, up to the largest UDP datagram: the RTP header and the RTCP
// compound walk with every packet reader. What is read must lie inside the datagram, and what a
// record holds must survive being written again: every SDES item reads back as it was.

#include <rtp/RtpPacket.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int len = static_cast<int>(size);
  if (!rtp::isRtcp(data, len)) {
    rtp::RtpReader p;
    if (p.parse(data, len)) {
      PLAT_ASSERT(p.payload >= data + 12 && p.payload + p.payloadLen <= data + len);
      PLAT_ASSERT(p.payloadLen >= 0 && p.ssrc != 0);
      if (p.extension) PLAT_ASSERT(p.extension + p.extensionLen <= p.payload);
    }
    return 0;
  }
  static rtp::RtcpReader reader;  // reused, as the peer connection does
  reader.parse(data, len);
  rtp::RtcpWriter w;
  for (int i = 0; i < reader.size(); ++i) {
    const rtp::RtcpReader::Info& info = reader[i];
    w.clear();
    try {
      if (info.packetType == rtp::kRtcpRr && info.reportBlocks.size() <= 31)
        w.writeReceiverReport(info.senderSsrc, info.reportBlocks.data(),
                              static_cast<int>(info.reportBlocks.size()));
      if (info.packetType == rtp::kRtcpSdes) w.writeSdes(info.sdesChunks);
      if (info.packetType == rtp::kRtcpBye && !info.byeSsrcs.empty())
        w.writeBye(info.byeSsrcs[0], info.byeReason.c_str());
    } catch (const rdr::OutStreamFull&) {
    }
    rtp::RtcpReader again;
    PLAT_ASSERT(again.parse(w.data(), w.length()));
    if (again.size() == 1 && info.packetType == rtp::kRtcpRr)
      PLAT_ASSERT(again[0].reportBlocks.size() == info.reportBlocks.size());
    PLAT_ASSERT(info.nackSequences.size() <= rtp::kMaxNackSequences);
    // Each item alone in a chunk of its own always fits a datagram.
    for (const rtp::SdesChunk& chunk : info.sdesChunks) {
      for (const rtp::SdesItem& item : chunk.items) {
        w.clear();
        w.writeSdes({rtp::SdesChunk{chunk.ssrc, {item}}});
        PLAT_ASSERT(again.parse(w.data(), w.length()) && again.size() == 1);
        const rtp::SdesChunk& back = again[0].sdesChunks.at(0);
        PLAT_ASSERT(back.ssrc == chunk.ssrc && back.items.size() == 1);
        PLAT_ASSERT(back.items[0].type == item.type);
        PLAT_ASSERT(strcmp(back.items[0].text.c_str(), item.text.c_str()) == 0);
      }
    }
  }
  return 0;
}

// Media datagrams from the network: the RTP header and the RTCP compound walk with every packet
// reader. What is read must lie inside the datagram, and what a record holds must survive being
// written again.

#include <rtp/RtpPacket.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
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
  }
  return 0;
}

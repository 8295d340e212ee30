// The wire form of the media channel: RTP data packets and RTCP compounds, both carried on one
// datagram channel and told apart by their second byte. The writers work in place in fixed
// buffers; the readers point into the received datagram and, once warmed up, allocate nothing
// for the packets a session exchanges all the time.

#pragma once

#include <rdr/OutStream.h>

#include <plat/SmallVector.h>
#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdr {
class InStream;
}

namespace rtp {

// The largest datagram the media channel handles.
constexpr int kMaxPacket = 1500;
constexpr int kRtpHeaderLen = 12;

// RTCP packet types.
enum : uint8_t {
  kRtcpSr = 200,
  kRtcpRr = 201,
  kRtcpSdes = 202,
  kRtcpBye = 203,
  kRtcpApp = 204,
  kRtcpRtpfb = 205,
  kRtcpPsfb = 206,
  kRtcpXr = 207,
};
// Feedback formats and XR block types.
constexpr uint8_t kFmtNack = 1;
constexpr uint8_t kFmtPauseResume = 9;
constexpr uint8_t kFmtFir = 4;
constexpr uint8_t kXrRrtr = 4;
constexpr uint8_t kXrDlrr = 5;
// The most lost sequence numbers kept from one generic NACK. The video sender's queues compare
// sequence numbers in 16-bit serial order, so they never hold more than half the sequence space;
// a longer list names nothing more they could hold, and would only cost time to sort and look up.
constexpr uint64_t kMaxNackSequences = 32768;
// The name of the one APP packet spoken: the RESUME acknowledgement.
constexpr uint32_t kAppNameRfb6 = 0x52464236;  // "RFB6"

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;  // 24 bits on the wire
  uint32_t extHighestSeq = 0;
  uint32_t jitter = 0;
  uint32_t lsr = 0;
  uint32_t dlsr = 0;
};

// One XR report block: the reference time (type 4), or the first DLRR sub-block (type 5).
struct XrBlock {
  uint8_t blockType = 0;
  uint64_t ntpTimestamp = 0;
  uint32_t dlrrCount = 0;
  uint32_t dlrrSsrc = 0;
  uint32_t lrr = 0;
  uint32_t dlrr = 0;
};

struct SdesItem {
  uint8_t type = 0;
  // As received, up to a NUL: not repaired to UTF-8, so that what was read writes back.
  plat::String text;
};

struct SdesChunk {
  uint32_t ssrc = 0;
  std::vector<SdesItem> items;
};

// A datagram whose second byte lies in 194..223; everything else goes to the RTP parser.
bool isRtcp(const uint8_t* data, int len);

// Writes RTP packets into a caller's buffer; the packet's length is length() afterwards.
class RtpWriter : public rdr::FixedMemOutStream {
 public:
  RtpWriter(void* buf, int size) : FixedMemOutStream(buf, size) {}

  void writePacket(bool marker, int payloadType, uint16_t sequence, uint32_t timestamp,
                   uint32_t ssrc, const void* payload, int len);
};

// Writes RTCP into its own 1500-byte buffer; packets written one after the other make a
// compound. A write that does not fit throws rdr::OutStreamFull. A packet writer that throws
// takes back what it wrote, leaving the whole packets before it (writeHeader and
// writeReportBlock write pieces and take back nothing).
class RtcpWriter : public rdr::FixedMemOutStream {
 public:
  RtcpWriter();

  // The size of one datagram, at most kMaxPacket; also empties the writer.
  void setLimit(int bytes);
  void clear() { ptr = start; }
  const uint8_t* data() const { return start; }

  // Returns the offset of the length field, for the caller to patch.
  int writeHeader(bool padding, int count, uint8_t packetType, uint16_t length);
  void writeSenderReport(uint32_t ssrc, uint64_t ntp, uint32_t rtpTimestamp, uint32_t packetCount,
                         uint32_t octetCount, const ReportBlock* blocks, int nBlocks);
  void writeReceiverReport(uint32_t ssrc, const ReportBlock* blocks, int nBlocks);
  void writeReportBlock(const ReportBlock& block);
  // At most 31 chunks and 255 bytes an item ("SDES ... exceeded" before anything is written).
  void writeSdes(const std::vector<SdesChunk>& chunks);
  void writeSdesCname(uint32_t ssrc, const char* cname);
  // A null reason writes none; a longer one is cut to 255 bytes.
  void writeBye(uint32_t ssrc, const char* reason);
  void writeResumeAck(uint32_t ssrc, uint16_t pauseId);
  // type 0 PAUSE, 1 RESUME, 2 PAUSED (with extSeq), 3 REFUSED.
  void writePauseResume(uint32_t senderSsrc, uint32_t targetSsrc, int type, uint16_t pauseId,
                        uint32_t extSeq);
  void writeXrRrtr(uint32_t ssrc, uint64_t ntp);
  void writeXrDlrr(uint32_t ssrc, uint32_t subSsrc, uint32_t lrr, uint32_t dlrr);

 private:
  void patchLength(int lengthOffset);
  template <typename Body>
  void writeWhole(const Body& body);
  void writeSdesChunk(uint32_t ssrc, const SdesItem* items, int nItems);

  uint8_t buf_[kMaxPacket];
};

// One received RTP packet; points into the datagram and owns nothing.
struct RtpReader {
  bool parse(const uint8_t* data, int len);

  bool valid = false;
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* csrcs = nullptr;
  int csrcLen = 0;
  const uint8_t* extension = nullptr;
  int extensionLen = 0;
  const uint8_t* payload = nullptr;
  int payloadLen = 0;
};

// The packets of one received RTCP compound. The records are kept between parses so that a
// long-lived reader stops allocating once it has seen the session's usual compounds.
class RtcpReader {
 public:
  enum : uint8_t { PAUSE = 0, RESUME = 1, PAUSED = 2, REFUSED = 3 };

  struct Info {
    void reset();

    uint8_t packetType = 255;
    uint8_t format = 255;
    uint32_t senderSsrc = 0;
    uint32_t mediaSsrc = 0;
    uint32_t targetSsrc = 0;
    uint64_t ntpTimestamp = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
    plat::SmallVector<ReportBlock, 2> reportBlocks;
    plat::SmallVector<XrBlock, 2> xrBlocks;
    plat::SmallVector<uint32_t, 4> byeSsrcs;
    plat::String byeReason;
    // Lost sequence numbers in wrap-around order, duplicates kept, at most kMaxNackSequences.
    plat::SmallVector<uint16_t, 17> nackSequences;
    plat::SmallVector<uint32_t, 2> firSsrcs;
    uint8_t pauseResume = 255;
    uint16_t pauseId = 0;
    uint32_t pauseParameter = 0;
    uint32_t appName = 0;
    std::vector<SdesChunk> sdesChunks;
  };

  RtcpReader();
  ~RtcpReader();
  RtcpReader(const RtcpReader&) = delete;
  RtcpReader& operator=(const RtcpReader&) = delete;

  // Returns complete. The records parsed before a fault stay readable, but a user acts on the
  // compound only when it is complete.
  bool parse(const uint8_t* data, int len);

  bool complete = false;
  int size() const { return count_; }
  const Info& operator[](int i) const { return *infos_[i]; }

 private:
  Info& append();
  static bool parsePacket(rdr::InStream& in, int length, Info& info);

  std::vector<std::unique_ptr<Info>> infos_;
  int count_ = 0;
};

}  // namespace rtp

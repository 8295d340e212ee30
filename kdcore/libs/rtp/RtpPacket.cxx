/*
 * Writes and reads RTP and RTCP packets. RtpWriter emits a 12-byte header and the payload.
 * RtcpWriter appends packets to a bounded buffer that setLimit rewinds. Each RTCP writer emits a
 * header with a placeholder length, then the body, then patches the length, all inside writeWhole,
 * which rolls the buffer back to the packet start if anything throws. RtpReader::parse checks one
 * packet and points its fields into the caller's buffer. RtcpReader::parse walks a compound
 * packet, gives each packet an Info from a pool reused across calls, and sets complete only when
 * every packet parsed.
 */
#include <rtp/RtpPacket.h>

#include <rdr/BigEndian.h>
#include <rdr/InStream.h>

#include <plat/Exception.h>

#include <algorithm>
#include <cstring>

namespace rtp {

// Byte 1 of RTCP is the packet type; values 194 to 223 are taken as RTCP, and anything else as
// RTP.
bool isRtcp(const uint8_t* data, int len) {
  return len >= 4 && data[1] >= 194 && data[1] <= 223;
}

// --- writers ---------------------------------------------------------------------------------

void RtpWriter::writePacket(bool marker, int payloadType, uint16_t sequence, uint32_t timestamp,
                            uint32_t ssrc, const void* payload, int len) {
  // Version 2, with no padding, extension or CSRCs, so this writer's header is always 12 bytes.
  writeU8(0x80);
  // The payload type is cut to 7 bits; marker with type 96 gives 0xE0.
  writeU8(static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f)));
  writeU16(sequence);
  writeU32(timestamp);
  writeU32(ssrc);
  writeBytes(payload, len);
}

RtcpWriter::RtcpWriter() : FixedMemOutStream(buf_, kMaxPacket) {}

// Rewinds to the start, discarding anything written, and caps the packet at bytes, clamped to
// 0..kMaxPacket.
void RtcpWriter::setLimit(int bytes) {
  ptr = start;
  end = start + std::clamp(bytes, 0, kMaxPacket);
}

// Returns the offset of the length field for patchLength; count is cut to its 5 bits.
int RtcpWriter::writeHeader(bool padding, int count, uint8_t packetType, uint16_t length) {
  writeU8(static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (count & 0x1f)));
  writeU8(packetType);
  int offset = this->length();
  writeU16(length);
  return offset;
}

void RtcpWriter::patchLength(int lengthOffset) {
  // RTCP length counts the 32-bit words after the first. A receiver report with one block is 32
  // bytes, and with the length field at offset 2 that gives (32 - 2 - 2) / 4 = 7. The body must
  // fill whole words.
  int words = (length() - lengthOffset - 2) / 4;
  start[lengthOffset] = static_cast<uint8_t>(words >> 8);
  start[lengthOffset + 1] = static_cast<uint8_t>(words);
}

// A caller that catches an overflow may still send the packets that fitted: a header whose
// length does not match what follows would make the peer drop the whole compound.
template <typename Body>
void RtcpWriter::writeWhole(const Body& body) {
  // ptr is rewound before rethrowing, so the buffer ends with the last whole packet.
  uint8_t* packetStart = ptr;
  try {
    body();
  } catch (...) {
    ptr = packetStart;
    throw;
  }
}

void RtcpWriter::writeSenderReport(uint32_t ssrc, uint64_t ntp, uint32_t rtpTimestamp,
                                   uint32_t packetCount, uint32_t octetCount,
                                   const ReportBlock* blocks, int nBlocks) {
  // The report count has 5 bits, hence at most 31 blocks. The fixed part of an SR is 28 bytes, and
  // each block adds 24.
  PLAT_ASSERT(nBlocks >= 0 && nBlocks <= 31);
  writeWhole([&] {
    int len = writeHeader(false, nBlocks, kRtcpSr, 0);
    writeU32(ssrc);
    writeU64(ntp);
    writeU32(rtpTimestamp);
    writeU32(packetCount);
    writeU32(octetCount);
    for (int i = 0; i < nBlocks; ++i)
      writeReportBlock(blocks[i]);
    patchLength(len);
  });
}

void RtcpWriter::writeReceiverReport(uint32_t ssrc, const ReportBlock* blocks, int nBlocks) {
  PLAT_ASSERT(nBlocks >= 0 && nBlocks <= 31);
  writeWhole([&] {
    int len = writeHeader(false, nBlocks, kRtcpRr, 0);
    writeU32(ssrc);
    for (int i = 0; i < nBlocks; ++i)
      writeReportBlock(blocks[i]);
    patchLength(len);
  });
}

void RtcpWriter::writeReportBlock(const ReportBlock& block) {
  writeU32(block.ssrc);
  writeU8(block.fractionLost);
  // Written as 24-bit two's complement: -1 writes 0xFF, then 0xFFFF.
  uint32_t lost = static_cast<uint32_t>(block.cumulativeLost);
  writeU8(static_cast<uint8_t>(lost >> 16));
  writeU16(static_cast<uint16_t>(lost));
  writeU32(block.extHighestSeq);
  writeU32(block.jitter);
  writeU32(block.lsr);
  writeU32(block.dlsr);
}

void RtcpWriter::writeSdesChunk(uint32_t ssrc, const SdesItem* items, int nItems) {
  // A chunk is the SSRC, the items, at least one zero byte, and zeros up to a word boundary
  // counted from the chunk start. A CNAME "abc" takes 4 + 2 + 3 + 1 = 10 bytes plus 2 of padding.
  int chunkStart = length();
  writeU32(ssrc);
  for (int i = 0; i < nItems; ++i) {
    int len = items[i].text.length();
    // This throws mid-packet; the writeWhole around both callers removes the partial packet.
    if (len > 255) throw plat::Exception("SDES item data length exceeded");
    writeU8(items[i].type);
    writeU8(static_cast<uint8_t>(len));
    writeBytes(items[i].text.c_str(), len);
  }
  writeU8(0);
  while ((length() - chunkStart) % 4 != 0)
    writeU8(0);
}

void RtcpWriter::writeSdes(const std::vector<SdesChunk>& chunks) {
  // Checked before writing, as the chunk count has 5 bits.
  if (chunks.size() > 31) throw plat::Exception("SDES SSRC/CSRC chunk maximum exceeded");
  writeWhole([&] {
    int len = writeHeader(false, static_cast<int>(chunks.size()), kRtcpSdes, 0);
    for (const SdesChunk& chunk : chunks)
      writeSdesChunk(chunk.ssrc, chunk.items.data(), static_cast<int>(chunk.items.size()));
    patchLength(len);
  });
}

void RtcpWriter::writeSdesCname(uint32_t ssrc, const char* cname) {
  SdesItem item{1, plat::String(cname)};
  // Checked before writeWhole, so an over-long name writes nothing at all.
  if (item.text.length() > 255) throw plat::Exception("SDES item data length exceeded");
  writeWhole([&] {
    int len = writeHeader(false, 1, kRtcpSdes, 0);
    writeSdesChunk(ssrc, &item, 1);
    patchLength(len);
  });
}

void RtcpWriter::writeBye(uint32_t ssrc, const char* reason) {
  writeWhole([&] {
    int len = writeHeader(false, 1, kRtcpBye, 0);
    writeU32(ssrc);
    if (reason) {
      // The reason is cut to 255 bytes, the most its length byte can hold; a 5-byte reason then
      // takes 2 zero bytes.
      int n = std::min(plat::strLen(reason), 255);
      writeU8(static_cast<uint8_t>(n));
      writeBytes(reason, n);
      // Length byte, text and zeros fill whole words.
      for (int i = ((n + 4) & ~3) - n - 1; i > 0; --i)
        writeU8(0);
    }
    patchLength(len);
  });
}

void RtcpWriter::writeResumeAck(uint32_t ssrc, uint16_t pauseId) {
  writeWhole([&] {
    // APP subtype 0 with the name kAppNameRfb6, as the reader requires; the pause ID is followed
    // by two zero bytes to fill the word.
    int len = writeHeader(false, 0, kRtcpApp, 0);
    writeU32(ssrc);
    writeU32(kAppNameRfb6);
    writeU16(pauseId);
    writeU16(0);
    patchLength(len);
  });
}

void RtcpWriter::writePauseResume(uint32_t senderSsrc, uint32_t targetSsrc, int type,
                                  uint16_t pauseId, uint32_t extSeq) {
  // The type goes in the upper 4 bits, and the next byte is the parameter length in words: 1 for
  // PAUSED, which carries extSeq, and 0 otherwise. The media SSRC is written as 0, which the
  // reader requires.
  PLAT_ASSERT(type >= 0 && type <= 3);
  writeWhole([&] {
    int len = writeHeader(false, kFmtPauseResume, kRtcpRtpfb, 0);
    writeU32(senderSsrc);
    writeU32(0);
    writeU32(targetSsrc);
    writeU8(static_cast<uint8_t>(type << 4));
    bool paused = type == RtcpReader::PAUSED;
    writeU8(paused ? 1 : 0);
    writeU16(pauseId);
    if (paused) writeU32(extSeq);
    patchLength(len);
  });
}

void RtcpWriter::writeXrRrtr(uint32_t ssrc, uint64_t ntp) {
  writeWhole([&] {
    // The length is fixed, so there is no patch. Header, SSRC, block header and the 8-byte NTP
    // value make 20 bytes, or 5 words, written as 4. The block length 2 counts the NTP words.
    writeHeader(false, 0, kRtcpXr, 4);
    writeU32(ssrc);
    writeU8(kXrRrtr);
    writeU8(0);
    writeU16(2);
    writeU64(ntp);
  });
}

void RtcpWriter::writeXrDlrr(uint32_t ssrc, uint32_t subSsrc, uint32_t lrr, uint32_t dlrr) {
  writeWhole([&] {
    // One DLRR sub-block of three words makes 24 bytes in all, so the length is 5.
    writeHeader(false, 0, kRtcpXr, 5);
    writeU32(ssrc);
    writeU8(kXrDlrr);
    writeU8(0);
    writeU16(3);
    writeU32(subSsrc);
    writeU32(lrr);
    writeU32(dlrr);
  });
}

// --- RTP reader --------------------------------------------------------------------------------

bool RtpReader::parse(const uint8_t* data, int len) {
  // valid is cleared first, so a failed parse never leaves it set. The top two bits must give
  // version 2, and SSRC 0 is refused.
  valid = false;
  if (len < kRtpHeaderLen || len > kMaxPacket || (data[0] & 0xc0) != 0x80) return false;
  marker = (data[1] & 0x80) != 0;
  payloadType = data[1] & 0x7f;
  sequence = rdr::loadU16(data + 2);
  timestamp = rdr::loadU32(data + 4);
  ssrc = rdr::loadU32(data + 8);
  if (ssrc == 0) return false;
  int pos = kRtpHeaderLen;
  int cc = data[0] & 0x0f;
  // csrcs is set before its length is checked; like the other fields, it is meaningful only when
  // parse returns true.
  csrcs = data + pos;
  csrcLen = 4 * cc;
  if (len - pos < csrcLen) return false;
  pos += csrcLen;
  extension = nullptr;
  extensionLen = 0;
  if (data[0] & 0x10) {
    if (len - pos < 4) return false;
    // The second half of the extension header is its length in words; extension points past this
    // 4-byte header, to the data.
    int words = rdr::loadU16(data + pos + 2);
    pos += 4;
    if (len - pos < 4 * words) return false;
    extension = data + pos;
    extensionLen = 4 * words;
    pos += extensionLen;
  }
  int end = len;
  if (data[0] & 0x20) {
    if (len - pos < 1) return false;
    // The last byte counts the padding, itself included, and may not exceed what follows the
    // headers. 100 bytes with 12 of header and a last byte of 4 leave 84 bytes of payload.
    int padding = data[len - 1];
    if (padding > len - pos) return false;
    end -= padding;
  }
  payload = data + pos;
  payloadLen = end - pos;
  valid = true;
  return true;
}

// --- RTCP reader -------------------------------------------------------------------------------

void RtcpReader::Info::reset() {
  packetType = 255;
  format = 255;
  senderSsrc = mediaSsrc = targetSsrc = 0;
  ntpTimestamp = 0;
  rtpTimestamp = packetCount = octetCount = 0;
  reportBlocks.clear();
  xrBlocks.clear();
  byeSsrcs.clear();
  byeReason = plat::String();
  nackSequences.clear();
  firSsrcs.clear();
  // A parse stores only a 4-bit value here, so 255 never comes from a packet.
  pauseResume = 255;
  pauseId = 0;
  pauseParameter = 0;
  appName = 0;
  sdesChunks.clear();
}

// Starts with 8 Infos; append adds more when a compound holds more packets, and the pool is kept
// across parses.
RtcpReader::RtcpReader() {
  for (int i = 0; i < 8; ++i)
    infos_.push_back(std::make_unique<Info>());
}

RtcpReader::~RtcpReader() = default;

RtcpReader::Info& RtcpReader::append() {
  // The Infos live behind unique_ptr, so growing the vector leaves references to earlier Infos
  // valid.
  if (count_ == static_cast<int>(infos_.size())) infos_.push_back(std::make_unique<Info>());
  Info& info = *infos_[count_++];
  info.reset();
  return info;
}

namespace {

// Ascending wrap-around order, duplicates kept: sorted by value, then started after the widest
// gap between neighbours (the wrap counts as one), so that numbers spanning less than half the
// sequence space come out oldest first wherever the wrap falls.
void sortSequences(plat::SmallVector<uint16_t, 17>& list) {
  if (list.size() < 2) return;
  std::sort(list.begin(), list.end());
  uint16_t* start = list.begin();
  // widest starts with the gap across the wrap. For {1, 2, 65534, 65535} the wrap gap is 2 and the
  // other gaps are 1, 65532 and 1, so the list is rotated to {65534, 65535, 1, 2}.
  int widest = list[0] + 65536 - list.back();
  for (uint16_t* p = list.begin() + 1; p != list.end(); ++p) {
    if (p[0] - p[-1] > widest) {
      widest = p[0] - p[-1];
      start = p;
    }
  }
  std::rotate(list.begin(), start, list.end());
}

}  // namespace

bool RtcpReader::parse(const uint8_t* data, int len) {
  // count_ restarts at 0, so the Infos from the previous call are reused.
  count_ = 0;
  complete = false;
  int offset = 0;
  while (offset < len) {
    if (len - offset < 4) return false;
    const uint8_t* p = data + offset;
    int words = rdr::loadU16(p + 2);
    // size is the whole packet, length word included. Flagged padding is given by the packet's
    // last byte, is bounded by its body, and is hidden from parsePacket.
    int size = 4 + 4 * words;
    if (size > len - offset) return false;
    int body = size;
    if (p[0] & 0x20) {
      if (words == 0) return false;
      int padding = p[size - 1];
      if (padding > 4 * words) return false;
      body -= padding;
    }
    // The Info is appended before parsing, so on failure the Infos so far, the failed one
    // included, stay counted and complete stays false.
    Info& info = append();
    // The stream ends at the body, so a read past it throws EndOfStream, which fails the whole
    // compound.
    rdr::MemInStream in(p, body);
    try {
      if (!parsePacket(in, words, info)) return false;
    } catch (const plat::EndOfStream&) {
      return false;
    }
    offset += size;
  }
  complete = true;
  return true;
}

bool RtcpReader::parsePacket(rdr::InStream& in, int length, Info& info) {
  uint8_t b0 = in.readU8();
  if ((b0 & 0xc0) != 0x80) return false;
  info.packetType = in.readU8();
  in.skip(2);
  // The 5-bit field is the report or chunk count, the APP subtype, or the feedback FMT.
  int count = b0 & 0x1f;
  switch (info.packetType) {
    case kRtcpSr:
    case kRtcpRr:
      info.senderSsrc = in.readU32();
      if (info.packetType == kRtcpSr) {
        info.ntpTimestamp = in.readU64();
        info.rtpTimestamp = in.readU32();
        info.packetCount = in.readU32();
        info.octetCount = in.readU32();
      }
      for (int i = 0; i < count; ++i) {
        ReportBlock b;
        b.ssrc = in.readU32();
        b.fractionLost = in.readU8();
        uint32_t lost = uint32_t(in.readU8()) << 16;
        lost |= in.readU16();
        // Shifting left and then right by 8 sign-extends the 24-bit value: 0xFFFFFF gives -1.
        b.cumulativeLost = static_cast<int32_t>(lost << 8) >> 8;
        b.extHighestSeq = in.readU32();
        b.jitter = in.readU32();
        b.lsr = in.readU32();
        b.dlsr = in.readU32();
        info.reportBlocks.push_back(b);
      }
      return true;
    case kRtcpSdes:
      for (int i = 0; i < count; ++i) {
        SdesChunk& chunk = info.sdesChunks.emplace_back();
        chunk.ssrc = in.readU32();
        int chunkStart = in.pos();
        // Items run to a zero type byte; the chunk is then padded to a word boundary, counted from
        // after the SSRC.
        while (uint8_t type = in.readU8()) {
          int n = in.readU8();
          chunk.items.push_back(SdesItem{type, in.readStringBody(n, false)});
        }
        int used = in.pos() - chunkStart;
        in.skip((4 - used % 4) % 4);
      }
      return true;
    case kRtcpBye:
      for (int i = 0; i < count; ++i)
        info.byeSsrcs.push_back(in.readU32());
      // A reason is present only if bytes remain after the SSRCs.
      if (!in.atEnd()) {
        int n = in.readU8();
        info.byeReason = in.readStringBody(n);
      }
      return true;
    case kRtcpApp:
      info.format = static_cast<uint8_t>(count);
      info.senderSsrc = in.readU32();
      info.appName = in.readU32();
      // Any other APP name or subtype fails the whole compound.
      if (info.appName != kAppNameRfb6 || count != 0) return false;
      info.pauseId = in.readU16();
      return true;
    case kRtcpRtpfb:
      info.format = static_cast<uint8_t>(count);
      info.senderSsrc = in.readU32();
      info.mediaSsrc = in.readU32();
      if (count == kFmtNack) {
        auto& lost = info.nackSequences;
        // length also counts the two SSRC words. Each entry is a PID and a mask of the 16 numbers
        // after it: PID 100 with mask 0x0005 gives 100, 101 and 103. Collection stops at
        // kMaxNackSequences.
        int entries = length - 2;
        for (; entries > 0 && lost.size() < kMaxNackSequences; --entries) {
          uint16_t pid = in.readU16();
          uint16_t blp = in.readU16();
          lost.push_back(pid);
          for (int bit = 0; bit < 16 && lost.size() < kMaxNackSequences; ++bit)
            if (blp & (1u << bit)) lost.push_back(uint16_t(pid + bit + 1));
        }
        // The entries past the limit are skipped, but must still lie inside the packet.
        if (entries > 0) in.skip(4 * entries);
        sortSequences(lost);
      } else if (count == kFmtPauseResume) {
        // The media SSRC must be 0, because the target travels in the FCI. n is the parameter
        // length in words and must be at least 1 for PAUSED, whose first word is read; the rest is
        // skipped.
        if (info.mediaSsrc != 0) return false;
        info.targetSsrc = in.readU32();
        info.pauseResume = in.readU8() >> 4;
        int n = in.readU8();
        info.pauseId = in.readU16();
        if (info.pauseResume == PAUSED) {
          if (n < 1) return false;
          info.pauseParameter = in.readU32();
          --n;
        }
        in.skip(4 * n);
      }
      return true;
    case kRtcpPsfb:
      info.format = static_cast<uint8_t>(count);
      info.senderSsrc = in.readU32();
      info.mediaSsrc = in.readU32();
      if (count == kFmtFir) {
        // Each FIR entry is 8 bytes: the SSRC, then 4 bytes that are skipped.
        for (int i = 0; i < (length - 2) / 2; ++i) {
          info.firSsrcs.push_back(in.readU32());
          in.skip(4);
        }
      }
      return true;
    case kRtcpXr:
      info.senderSsrc = in.readU32();
      // Blocks run to the end of the body. RRTR must be 2 words, and DLRR a multiple of 3, of
      // which only the first sub-block is kept while dlrrCount counts them all. Other block types
      // are skipped but still appended with their type.
      while (!in.atEnd()) {
        XrBlock block;
        block.blockType = in.readU8();
        in.skip(1);
        int words = in.readU16();
        if (block.blockType == kXrRrtr) {
          if (words != 2) return false;
          block.ntpTimestamp = in.readU64();
        } else if (block.blockType == kXrDlrr) {
          if (words % 3 != 0) return false;
          block.dlrrCount = static_cast<uint32_t>(words / 3);
          if (words > 0) {
            block.dlrrSsrc = in.readU32();
            block.lrr = in.readU32();
            block.dlrr = in.readU32();
            in.skip(4 * words - 12);
          }
        } else {
          in.skip(4 * words);
        }
        info.xrBlocks.push_back(block);
      }
      return true;
    default:
      // Other packet types are accepted unread; parse still moves past them by their length.
      return true;
  }
}

}  // namespace rtp

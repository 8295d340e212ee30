/*
 * Tests the RTP and RTCP packet code by writing packets with RtpWriter and RtcpWriter and reading
 * them back with RtpReader and RtcpReader. Most tests compare the written bytes, as hex, with a
 * hand-built packet, then parse them and check the decoded fields. Other tests feed hand-built or
 * deliberately broken packets to the readers and check which ones are accepted. Writer overflow is
 * checked both for the exception thrown and for what stays in the buffer afterwards. The last two
 * tests need python3 with aiortc and the tshark program installed, because they exchange bytes
 * with those peers.
 */
#include <rtp/RtpPacket.h>

#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rtp {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns a hex string into raw bytes through plat::test::unhex, so expected packets can be written
// as readable hex.
Bytes bytesOf(const std::string& hex) {
  std::string b = plat::test::unhex(hex);
  return Bytes(b.begin(), b.end());
}

std::string hexOf(const uint8_t* p, int n) {
  return plat::test::hex(std::string(reinterpret_cast<const char*>(p), n));
}

// The const_cast lets length() be called on a writer that is held by const reference.
std::string hexOf(const RtcpWriter& w) {
  return hexOf(w.data(), const_cast<RtcpWriter&>(w).length());
}

// With a first byte of 0x80, second bytes 194 through 223 count as RTCP, while 192, 193 and 224 do
// not; a 3-byte buffer is refused even with type 200.
TEST(RtpPacket, IsRtcpByTheSecondByte) {
  struct Case {
    uint8_t second;
    int len;
    bool rtcp;
  } cases[] = {{192, 8, false}, {193, 8, false}, {194, 8, true}, {200, 8, true},
               {223, 8, true},  {224, 8, false}, {200, 3, false}};
  for (const Case& c : cases) {
    // Only the first two bytes are set; the rest of the 8-byte buffer is zero, and c.len decides
    // how much of it isRtcp may look at.
    uint8_t d[8] = {0x80, c.second};
    EXPECT_EQ(isRtcp(d, c.len), c.rtcp) << int(c.second) << " " << c.len;
  }
}

TEST(RtpPacket, WritesAndReadsTheHeader) {
  uint8_t buf[kMaxPacket];
  RtpWriter w(buf, sizeof buf);
  // Expected bytes: 0x80 is version 2 with no padding, extension or CSRC; 0xe0 is the marker bit
  // 0x80 plus payload type 96 (0x60); then the sequence, timestamp and SSRC, and "xyz" as 78797a,
  // for 15 bytes in all.
  w.writePacket(true, 96, 0xfffe, 0x01020304, 0xa0b0c0d0, "xyz", 3);
  EXPECT_EQ(hexOf(buf, w.length()), "80e0fffe01020304a0b0c0d078797a");
  RtpReader r;
  ASSERT_TRUE(r.parse(buf, w.length()));
  EXPECT_TRUE(r.marker);
  EXPECT_EQ(r.payloadType, 96);
  EXPECT_EQ(r.sequence, 0xfffe);
  EXPECT_EQ(r.timestamp, 0x01020304u);
  EXPECT_EQ(r.ssrc, 0xa0b0c0d0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.payload), r.payloadLen), "xyz");

  // The same packet needs 12 header bytes plus 3 payload bytes, so a 14-byte buffer makes the
  // writer throw OutStreamFull.
  RtpWriter tiny(buf, 14);
  EXPECT_THROW(tiny.writePacket(false, 0, 0, 0, 1, "xyz", 3), rdr::OutStreamFull);
}

TEST(RtpPacket, ReaderChecksEveryLength) {
  // CSRC 2, an extension of one word and padding of 3 around a payload of "ab".
  Bytes full = bytesOf(
      "b2600001000000020000000311111111222222220000000177777777616200000"
      "3");
  RtpReader r;
  // Layout: 0xb2 is version 2 with the padding bit (0x20), the extension bit (0x10) and 2 CSRCs;
  // then 8 CSRC bytes, an extension header giving 1 word, that word, "ab", and 00 00 03, whose
  // last byte counts 3 padding bytes.
  ASSERT_TRUE(r.parse(full.data(), static_cast<int>(full.size())));
  EXPECT_EQ(r.csrcLen, 8);
  // extensionLen counts only the extension body, the 4 bytes after its 4-byte header.
  EXPECT_EQ(r.extensionLen, 4);
  EXPECT_EQ(r.extension[0], 0x77);
  EXPECT_EQ(r.payloadLen, 2);
  EXPECT_EQ(r.payload[0], 'a');

  Bytes plain = bytesOf("806000010000000200000003");
  plain.resize(1500);
  // The padding bit is set and the last byte says 4, but only 3 bytes follow the 12-byte header.
  Bytes badPadding = bytesOf(
      "a06000010000000200000003"
      "0102"
      "04");
  Bytes zeroSsrc = bytesOf("806000010000000200000000");
  Bytes version1 = bytesOf("406000010000000200000003");
  // 0x81 promises one CSRC, yet only 3 bytes follow the header; likewise 0x90 below announces an
  // extension of 1 word with only 2 bytes after its header.
  Bytes shortCsrc = bytesOf(
      "816000010000000200000003"
      "000000");
  Bytes shortExt = bytesOf(
      "906000010000000200000003"
      "00000001"
      "0000");
  struct Case {
    const char* name;
    Bytes data;
    int len;
    bool valid;
  } cases[] = {
      {"1500 bytes", plain, 1500, true},
      {"1501 bytes", plain, 1501, false},
      {"11 bytes", plain, 11, false},
      {"padding beyond the header", badPadding, static_cast<int>(badPadding.size()), false},
      {"SSRC 0", zeroSsrc, 12, false},
      {"version 1", version1, 12, false},
      {"truncated CSRCs", shortCsrc, static_cast<int>(shortCsrc.size()), false},
      {"truncated extension", shortExt, static_cast<int>(shortExt.size()), false},
  };
  for (Case& c : cases) {
    // Each case holds its own copy of the bytes, so growing it here only keeps reads of c.len
    // bytes inside the buffer, for example when "1501 bytes" asks for one byte more than plain
    // holds.
    c.data.resize(std::max<size_t>(c.data.size(), c.len));
    EXPECT_EQ(r.parse(c.data.data(), c.len), c.valid) << c.name;
    // The same reader is used for every case, so valid must be set again by each parse and must
    // not keep the value from the previous one.
    EXPECT_EQ(r.valid, c.valid) << c.name;
  }
}

// A BYE body is padded to whole words: no reason takes 8 bytes (length 1); "ab" takes its length
// byte, 2 letters and 1 pad byte, which is 4 (length 2); "abc" fills 4 exactly; "abcd" takes 5
// bytes padded to 8 (length 3).
TEST(RtpPacket, ByeSizes) {
  struct Case {
    const char* reason;
    const char* hex;
  } cases[] = {
      {nullptr, "81cb000100000007"},
      {"ab",
       "81cb000200000007"
       "02616200"},
      {"abc",
       "81cb000200000007"
       "03616263"},
      {"abcd",
       "81cb000300000007"
       "0461626364000000"},
  };
  for (const Case& c : cases) {
    RtcpWriter w;
    w.writeBye(7, c.reason);
    EXPECT_EQ(hexOf(w), c.hex) << (c.reason ? c.reason : "none");
    RtcpReader r;
    ASSERT_TRUE(r.parse(w.data(), w.length()));
    EXPECT_EQ(r[0].byeSsrcs[0], 7u);
    // A BYE without a reason must read back as the null value, matching the nullptr case.
    EXPECT_EQ(r[0].byeReason, c.reason);
  }
  RtcpWriter w;
  std::string longReason(300, 'x');
  w.writeBye(7, longReason.c_str());
  EXPECT_EQ(w.length(), 8 + 256);  // cut to 255, and the length byte fills the last word
}

TEST(RtpPacket, SdesCname) {
  RtcpWriter w;
  w.writeSdesCname(0x01020304, "0123456789abcdef");
  // 0x81ca is one chunk of type 202 with length 6, which is 28 bytes: header, SSRC, item type 1,
  // length 0x10, 16 bytes of text, then two zero bytes that end the chunk and fill its word.
  EXPECT_EQ(hexOf(w),
            "81ca0006"
            "01020304"
            "0110" +
                plat::test::hex("0123456789abcdef") + "0000");

  // Each chunk is 8 bytes: SSRC, item type, length, "x" and an end byte. The 5-bit source count
  // allows 31 chunks, so 32 must throw and leave nothing written, while 31 give 4 + 31 * 8 = 252
  // bytes.
  std::vector<SdesChunk> chunks(32);
  for (SdesChunk& c : chunks)
    c.items.push_back(SdesItem{1, "x"});
  RtcpWriter limits;
  EXPECT_THROW(limits.writeSdes(chunks), plat::Exception);
  EXPECT_EQ(limits.length(), 0);
  chunks.pop_back();
  limits.writeSdes(chunks);
  EXPECT_EQ(limits.length(), 4 + 31 * 8);
  RtcpReader r;
  ASSERT_TRUE(r.parse(limits.data(), limits.length()));
  EXPECT_EQ(r[0].sdesChunks.size(), 31u);
  EXPECT_EQ(r[0].sdesChunks[30].items[0].text, "x");

  std::vector<SdesChunk> tooLong(1);
  // 256 bytes of text cannot fit the one-byte item length, so the writer refuses it.
  tooLong[0].items.push_back(SdesItem{1, plat::String(std::string(256, 'y').c_str())});
  EXPECT_THROW(RtcpWriter().writeSdes(tooLong), plat::Exception);
}

// Items are bytes: invalid UTF-8 (repaired, 255 bytes would grow to 765) comes back as it went,
// and what was read writes back to the same packet.
TEST(RtpPacket, SdesItemsAreReadByteForByte) {
  // 255 bytes that are not valid UTF-8. Length 0x42 (66 words, 268 bytes) is 4 header, 4 SSRC, 2
  // item bytes, 255 text bytes and 3 zero bytes.
  const std::string text = std::string(254, '\xff') + "\xc3";
  Bytes pkt = bytesOf(
      "81ca0042"
      "00000007"
      "01ff" +
      plat::test::hex(text) + "000000");
  RtcpReader r;
  ASSERT_TRUE(r.parse(pkt.data(), static_cast<int>(pkt.size())));
  ASSERT_EQ(r[0].sdesChunks.size(), 1u);
  EXPECT_EQ(std::string(r[0].sdesChunks[0].items[0].text.c_str()), text);
  RtcpWriter w;
  w.writeSdes(r[0].sdesChunks);
  EXPECT_EQ(hexOf(w), hexOf(pkt.data(), static_cast<int>(pkt.size())));
}

TEST(RtpPacket, FixedSizeWriters) {
  RtcpWriter w;
  w.writeResumeAck(5, 0x1234);
  w.writePauseResume(5, 9, RtcpReader::PAUSED, 0x22, 0x10005);
  w.writePauseResume(5, 9, RtcpReader::PAUSE, 0x23, 0);
  w.writeXrRrtr(5, 0x0102030405060708ull);
  w.writeXrDlrr(5, 9, 0xaabbccdd, 0x11);
  // In order: APP "RFB6" subtype 0 with pause ID 0x1234; PAUSED (FMT 9, type 2 in the high nibble,
  // 1 parameter word); PAUSE (type 0, no parameter, so the 0 passed is not written); XR block type
  // 4 of 2 words with the NTP time; XR block type 5 of 3 words with SSRC, LRR and DLRR.
  EXPECT_EQ(hexOf(w),
            "80cc0003"
            "00000005"
            "52464236"
            "12340000"
            "89cd0005"
            "00000005"
            "00000000"
            "00000009"
            "2001"
            "0022"
            "00010005"
            "89cd0004"
            "00000005"
            "00000000"
            "00000009"
            "0000"
            "0023"
            "80cf0004"
            "00000005"
            "04000002"
            "0102030405060708"
            "80cf0005"
            "00000005"
            "05000003"
            "00000009"
            "aabbccdd"
            "00000011");
  RtcpReader r;
  ASSERT_TRUE(r.parse(w.data(), w.length()));
  // The five packets form one compound, and the reader returns one entry for each.
  ASSERT_EQ(r.size(), 5);
  EXPECT_EQ(r[0].pauseId, 0x1234);
  EXPECT_EQ(r[1].pauseResume, RtcpReader::PAUSED);
  EXPECT_EQ(r[1].targetSsrc, 9u);
  EXPECT_EQ(r[1].pauseParameter, 0x10005u);
  EXPECT_EQ(r[2].pauseResume, RtcpReader::PAUSE);
  EXPECT_EQ(r[2].pauseId, 0x23);
  EXPECT_EQ(r[3].xrBlocks[0].ntpTimestamp, 0x0102030405060708ull);
  EXPECT_EQ(r[4].xrBlocks[0].dlrrCount, 1u);
  EXPECT_EQ(r[4].xrBlocks[0].lrr, 0xaabbccddu);
}

// A caller that catches the overflow may send what fitted, so a packet that fails midway must
// not leave its header (length 0) and part of its body behind.
TEST(RtpPacket, PacketThatFailsIsTakenBackWhole) {
  // Seven items of 255 bytes take 7 * 257 bytes, more than a 1500-byte packet can hold. In
  // longSecondItem the first chunk fits and the second fails, so the writer has to take back a
  // chunk it had already written.
  std::vector<SdesChunk> bigItems(1);
  for (int i = 0; i < 7; ++i)
    bigItems[0].items.push_back(SdesItem{1, plat::String(std::string(255, 'a').c_str())});
  std::vector<SdesChunk> longSecondItem(2);
  longSecondItem[0].items.push_back(SdesItem{1, "x"});
  longSecondItem[1].items.push_back(SdesItem{1, plat::String(std::string(256, 'y').c_str())});
  ReportBlock block;
  struct Case {
    const char* name;
    int limit;
    std::function<void(RtcpWriter&)> write;
  } cases[] = {
      {"SDES past 1500 bytes", kMaxPacket, [&](RtcpWriter& w) { w.writeSdes(bigItems); }},
      {"SDES item too long", kMaxPacket, [&](RtcpWriter& w) { w.writeSdes(longSecondItem); }},
      {"CNAME", 20, [](RtcpWriter& w) { w.writeSdesCname(3, "0123456789abcdef"); }},
      {"BYE", 40, [](RtcpWriter& w) { w.writeBye(3, std::string(40, 'r').c_str()); }},
      {"SR", 40, [&](RtcpWriter& w) { w.writeSenderReport(3, 1, 2, 3, 4, &block, 1); }},
      {"RR", 20, [&](RtcpWriter& w) { w.writeReceiverReport(3, &block, 1); }},
      {"PAUSED", 28, [](RtcpWriter& w) { w.writePauseResume(3, 4, RtcpReader::PAUSED, 1, 2); }},
      {"DLRR", 28, [](RtcpWriter& w) { w.writeXrDlrr(3, 4, 5, 6); }},
  };
  for (const Case& c : cases) {
    RtcpWriter w;
    // Each limit leaves room for the 8-byte empty RR but not for the packet after it; for example
    // an RR with one block needs 8 + 24 = 32 bytes against a limit of 20.
    w.setLimit(c.limit);
    w.writeReceiverReport(1, nullptr, 0);
    EXPECT_THROW(c.write(w), plat::Exception) << c.name;
    // Only the first RR remains: no header and no part of the failed packet.
    EXPECT_EQ(w.length(), 8) << c.name;
    // The writer is still usable after the throw, and the BYE it appends forms a valid two-packet
    // compound with the RR.
    w.writeBye(1, nullptr);
    RtcpReader r;
    ASSERT_TRUE(r.parse(w.data(), w.length())) << c.name;
    ASSERT_EQ(r.size(), 2) << c.name;
    EXPECT_EQ(r[0].packetType, kRtcpRr) << c.name;
    EXPECT_EQ(r[1].packetType, kRtcpBye) << c.name;
  }
}

TEST(RtpPacket, ReportsRoundTripWithSignedLoss) {
  ReportBlock blocks[3];
  // The fields are SSRC, fraction lost, cumulative lost, highest sequence, jitter, LSR and DLSR.
  // 8'388'607 and -8'388'608 are the largest and smallest values of the 24-bit signed loss field.
  blocks[0] = {1, 64, -2, 70000, 12, 0x11112222, 0x33};
  blocks[1] = {2, 0, 8'388'607, 1, 0, 0, 0};
  blocks[2] = {3, 255, -8'388'608, 2, 0, 0, 0};
  RtcpWriter w;
  w.writeSenderReport(0x55, 0x0102030405060708ull, 9, 10, 11, blocks, 3);
  w.writeReceiverReport(0x56, blocks, 1);
  // An SR is 28 bytes plus 24 per report block, and an RR is 8 bytes plus 24 per block.
  EXPECT_EQ(w.length(), 28 + 3 * 24 + 8 + 24);
  RtcpReader r;
  ASSERT_TRUE(r.parse(w.data(), w.length()));
  ASSERT_EQ(r.size(), 2);
  EXPECT_EQ(r[0].packetType, kRtcpSr);
  EXPECT_EQ(r[0].ntpTimestamp, 0x0102030405060708ull);
  EXPECT_EQ(r[0].octetCount, 11u);
  ASSERT_EQ(r[0].reportBlocks.size(), 3u);
  EXPECT_EQ(r[0].reportBlocks[0].cumulativeLost, -2);
  EXPECT_EQ(r[0].reportBlocks[0].lsr, 0x11112222u);
  EXPECT_EQ(r[0].reportBlocks[1].cumulativeLost, 8'388'607);
  EXPECT_EQ(r[0].reportBlocks[2].cumulativeLost, -8'388'608);
  EXPECT_EQ(r[1].senderSsrc, 0x56u);
  EXPECT_EQ(r[1].reportBlocks[0].fractionLost, 64);

  RtcpWriter small;
  small.setLimit(40);
  // An SR with one block needs 52 bytes, so a limit of 40 throws OutStreamFull.
  EXPECT_THROW(small.writeSenderReport(1, 0, 0, 0, 0, blocks, 1), rdr::OutStreamFull);
}

TEST(RtpPacket, NackExpansionIsOrderedAcrossTheWrap) {
  struct Case {
    const char* fci;
    std::vector<uint16_t> lost;
  } cases[] = {
      {"ffff0001", {65535, 0}},
      {"000a8001", {10, 11, 26}},
      // A later entry before an earlier one, and a repeat: kept in wrap-around order.
      {"00140000"
       "000a0000"
       "000a0000",
       {10, 10, 20}},
      {"0000"
       "0000"
       "fff00000",
       {65520, 0}},
      // Descending across the wrap.
      {"00020000"
       "00010000"
       "00000000"
       "ffff0000"
       "fffe0001",
       {65534, 65535, 65535, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    // The length digit is 2 words for the two SSRCs plus one word per 8 hex digits of FCI; one
    // entry gives '3', a 16-byte packet. The single digit only holds for up to 7 entries.
    Bytes pkt = bytesOf(std::string("81cd") + "000" + char('2' + std::strlen(c.fci) / 8) +
                        "00000001"
                        "00000002" +
                        c.fci);
    RtcpReader r;
    ASSERT_TRUE(r.parse(pkt.data(), static_cast<int>(pkt.size()))) << c.fci;
    std::vector<uint16_t> got(r[0].nackSequences.begin(), r[0].nackSequences.end());
    EXPECT_EQ(got, c.lost) << c.fci;
    EXPECT_EQ(r[0].mediaSsrc, 2u);
  }
}

// A NACK of thousands of descending entries, each naming 17 numbers: the list keeps the first
// kMaxNackSequences numbers in ascending order, and the entries past them must still be there.
TEST(RtpPacket, LongNackIsCappedAndSorted) {
  const int entries = 2100;
  Bytes pkt = bytesOf(
      "81cd0000"
      "00000001"
      "00000002");
  for (int i = 0; i < entries; ++i) {
    // Entries step down by 17 and wrap below 0 as uint16_t. Mask 0xffff names the 16 numbers after
    // each PID, so each entry covers PID..PID+16 and does not overlap its neighbour.
    const uint16_t pid = uint16_t(30000 - 17 * i);
    pkt.insert(pkt.end(), {uint8_t(pid >> 8), uint8_t(pid), 0xff, 0xff});
  }
  // The length field counts the two SSRC words plus one word per entry.
  pkt[2] = uint8_t((entries + 2) >> 8);
  pkt[3] = uint8_t(entries + 2);
  RtcpReader r;
  ASSERT_TRUE(r.parse(pkt.data(), static_cast<int>(pkt.size())));
  const auto& lost = r[0].nackSequences;
  ASSERT_EQ(lost.size(), kMaxNackSequences);
  // Entry 0 names 30000..30016; the last one kept is cut after its first 9 of 17 numbers.
  EXPECT_EQ(lost[lost.size() - 1], 30016);
  EXPECT_EQ(lost[0], uint16_t(30000 - 17 * (kMaxNackSequences / 17)));
  // Differences taken as int16_t compare in wrap-around order, so each number must come strictly
  // after the one before it, even across 65535 to 0.
  for (uint64_t i = 1; i < lost.size(); ++i)
    ASSERT_GE(int16_t(lost[i] - lost[i - 1]), 1) << i;

  // Padding that the length counts as one more entry: the tail is checked though not kept.
  pkt[0] |= 0x20;
  pkt[3] = uint8_t(entries + 3);
  pkt.insert(pkt.end(), {0, 0, 0, 4});
  EXPECT_FALSE(r.parse(pkt.data(), static_cast<int>(pkt.size())));
}

TEST(RtpPacket, MalformedCompoundsAreIncomplete) {
  const std::string rr =
      "80c90001"
      "00000001";
  // A compound is complete only if every packet in it keeps the rules: lengths that fill the
  // buffer exactly, APP named "RFB6" with subtype 0, PAUSE with media SSRC 0, PAUSED with its
  // parameter, DLRR in whole 3-word sub-blocks, and a reference time block of exactly 2 words. A
  // packet of an unknown type is still accepted.
  struct Case {
    const char* name;
    std::string hex;
    bool complete;
  } cases[] = {
      {"well formed", rr + rr, true},
      {"last packet one word too long",
       rr + "80c90002"
            "00000001",
       false},
      {"three stray bytes", rr + "80c900", false},
      {"APP with another name",
       rr + "80cc0003"
            "00000005"
            "58595a5a"
            "00010000",
       false},
      {"APP subtype 1",
       rr + "81cc0003"
            "00000005"
            "52464236"
            "00010000",
       false},
      {"PAUSE with a media SSRC",
       rr + "89cd0004"
            "00000005"
            "00000001"
            "00000009"
            "0000"
            "0023",
       false},
      {"PAUSED without its parameter",
       rr + "89cd0004"
            "00000005"
            "00000000"
            "00000009"
            "2000"
            "0023",
       false},
      {"XR DLRR of 6 words",
       "80cf0008"
       "00000005"
       "05000006"
       "00000009"
       "00000001"
       "00000002"
       "0000000a"
       "00000003"
       "00000004",
       true},
      {"XR DLRR of 4 words",
       "80cf0006"
       "00000005"
       "05000004"
       "00000009"
       "00000001"
       "00000002"
       "00000003",
       false},
      {"XR reference time of 3 words",
       "80cf0005"
       "00000005"
       "04000003"
       "0000000000000001"
       "00000000",
       false},
      {"padding with length 0", "a0c90000", false},
      {"padding beyond the body",
       "a0c90001"
       "00000005",
       false},
      {"padded RR",
       "a0c90002"
       "00000001"
       "00000004",
       true},
      {"version 1",
       "40c90001"
       "00000001",
       false},
      {"report block past the end",
       "81c90001"
       "00000001",
       false},
      {"unknown packet type", "80d00000", true},
  };
  for (const Case& c : cases) {
    Bytes pkt = bytesOf(c.hex);
    RtcpReader r;
    EXPECT_EQ(r.parse(pkt.data(), static_cast<int>(pkt.size())), c.complete) << c.name;
    EXPECT_EQ(r.complete, c.complete) << c.name;
  }
  // cases[7] holds two DLRR sub-blocks; the reader counts both and keeps the values of the first,
  // SSRC 9 and DLRR 2.
  Bytes dlrr = bytesOf(cases[7].hex);
  RtcpReader r;
  ASSERT_TRUE(r.parse(dlrr.data(), static_cast<int>(dlrr.size())));
  EXPECT_EQ(r[0].xrBlocks[0].dlrrCount, 2u);
  EXPECT_EQ(r[0].xrBlocks[0].dlrrSsrc, 9u);
  EXPECT_EQ(r[0].xrBlocks[0].dlrr, 2u);
}

TEST(RtpPacket, FirTargets) {
  // FMT 4 and type 206 with length 6 is 28 bytes: sender SSRC 1, media SSRC 0, then two 8-byte FCI
  // entries, target 7 with sequence 5 and target 8 with sequence 6.
  Bytes pkt = bytesOf(
      "84ce0006"
      "00000001"
      "00000000"
      "00000007"
      "05000000"
      "00000008"
      "06000000");
  RtcpReader r;
  ASSERT_TRUE(r.parse(pkt.data(), static_cast<int>(pkt.size())));
  ASSERT_EQ(r[0].firSsrcs.size(), 2u);
  EXPECT_EQ(r[0].firSsrcs[1], 8u);
  EXPECT_EQ(r[0].format, kFmtFir);
}

// aiortc writes what we read and reads what we write: RTP headers, SR/RR/SDES/BYE byte for
// byte, and its generic NACK as we expand it.
TEST(RtpPacket, AgreesWithAiortc) {
  RtcpWriter w;
  ReportBlock block{0x0a0b0c0d, 12, -3, 0x10005, 77, 0x12345678, 0x9abc};
  w.writeSenderReport(0x11, 0x0102030405060708ull, 0x99, 100, 20000, &block, 1);
  w.writeReceiverReport(0x11, &block, 1);
  w.writeSdesCname(0x11, "abcdefghijklmnop");
  w.writeBye(0x11, nullptr);
  uint8_t rtp[64];
  RtpWriter rw(rtp, sizeof rtp);
  rw.writePacket(true, 111, 65535, 0xdeadbeef, 0x11, "opus", 4);

  // The script reads our compound and our RTP packet as two hex lines from stdin. It prints five
  // lines: its own encoding of the same four RTCP packets, what it parsed from ours, what it
  // parsed from our RTP packet, a NACK it wrote, and an RTP packet it wrote.
  std::string script = R"(
import sys
from aiortc.rtp import *
rtcp = bytes.fromhex(sys.stdin.readline().strip())
rtp = bytes.fromhex(sys.stdin.readline().strip())
sr, rr, sdes, bye = RtcpPacket.parse(rtcp)
block = RtcpReceiverInfo(ssrc=0x0a0b0c0d, fraction_lost=12, packets_lost=-3,
                         highest_sequence=0x10005, jitter=77, lsr=0x12345678, dlsr=0x9abc)
mine = bytes(RtcpSrPacket(ssrc=0x11, sender_info=RtcpSenderInfo(ntp_timestamp=0x0102030405060708,
    rtp_timestamp=0x99, packet_count=100, octet_count=20000), reports=[block]))
mine += bytes(RtcpRrPacket(ssrc=0x11, reports=[block]))
mine += bytes(RtcpSdesPacket(chunks=[RtcpSourceInfo(ssrc=0x11, items=[(1, b'abcdefghijklmnop')])]))
mine += bytes(RtcpByePacket(sources=[0x11]))
print(mine.hex())
print(sr.reports[0].packets_lost, sdes.chunks[0].items[0][1].decode(), bye.sources)
p = RtpPacket.parse(rtp)
print(p.marker, p.payload_type, p.sequence_number, p.timestamp, p.ssrc, p.payload.decode())
print(bytes(RtcpRtpfbPacket(fmt=1, ssrc=1, media_ssrc=2, lost=[10, 11, 30, 65535])).hex())
print(RtpPacket(payload_type=96, marker=0, sequence_number=7, timestamp=8, ssrc=9,
                payload=b'zz').serialize().hex())
)";
  std::vector<std::string> out = plat::test::lines(
      plat::test::python(script, hexOf(w) + "\n" + hexOf(rtp, rw.length()) + "\n"));
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], hexOf(w));
  EXPECT_EQ(out[1], "-3 abcdefghijklmnop [17]");
  // 3735928559 is 0xdeadbeef as a decimal number.
  EXPECT_EQ(out[2], "1 111 65535 3735928559 17 opus");

  Bytes nack = bytesOf(out[3]);
  RtcpReader r;
  ASSERT_TRUE(r.parse(nack.data(), static_cast<int>(nack.size())));
  std::vector<uint16_t> got(r[0].nackSequences.begin(), r[0].nackSequences.end());
  // aiortc lists 65535 last, but our reader puts it first because it comes before 10 in
  // wrap-around order.
  EXPECT_EQ(got, (std::vector<uint16_t>{65535, 10, 11, 30}));

  Bytes theirs = bytesOf(out[4]);
  RtpReader p;
  ASSERT_TRUE(p.parse(theirs.data(), static_cast<int>(theirs.size())));
  EXPECT_EQ(p.sequence, 7);
  EXPECT_EQ(p.payloadLen, 2);
}

// Wireshark's RTCP dissector takes every packet type we write, XR and APP included, with the
// lengths we give them.
TEST(RtpPacket, AgreesWithTshark) {
  RtcpWriter w;
  ReportBlock block{2, 0, 0, 1, 0, 0, 0};
  w.writeReceiverReport(0x11, &block, 1);
  w.writeXrRrtr(0x11, 0x0102030405060708ull);
  w.writeXrDlrr(0x11, 2, 0x03040506, 0x10);
  w.writeBye(0x11, "Changed SSRC");
  w.writeResumeAck(0x11, 3);
  w.writePauseResume(0x11, 2, RtcpReader::PAUSED, 4, 99);
  int len = w.length();

  // One UDP/IPv4 frame in a classic pcap file, to port 5004.
  std::string pcap;
  // Appends the low n bytes of v, least significant byte first when little is set, otherwise most
  // significant first.
  auto put = [&pcap](uint64_t v, int n, bool little) {
    for (int i = 0; i < n; ++i)
      pcap.push_back(static_cast<char>(v >> (8 * (little ? i : n - 1 - i))));
  };
  // pcap file header: magic number, version 2.4, 8 zero bytes for time zone and accuracy, snap
  // length 65535, then the link type.
  put(0xa1b2c3d4, 4, true);
  put(2, 2, true);
  put(4, 2, true);
  put(0, 8, true);
  put(65535, 4, true);
  put(101, 4, true);  // raw IPv4
  // The packet is 20 bytes of IPv4 header, 8 bytes of UDP header and then the RTCP compound.
  int ipLen = 20 + 8 + len;
  put(0, 8, true);
  put(ipLen, 4, true);
  put(ipLen, 4, true);
  // 0x4500 is IPv4 with a 5-word header; 0x4011 is TTL 64 with protocol 17 (UDP). Both addresses
  // are 127.0.0.1.
  put(0x4500, 2, false);
  put(ipLen, 2, false);
  put(0, 4, false);
  put(0x4011, 2, false);
  put(0, 2, false);
  put(0x7f000001, 4, false);
  put(0x7f000001, 4, false);
  put(5004, 2, false);
  put(5004, 2, false);
  put(8 + len, 2, false);
  put(0, 2, false);
  pcap.append(reinterpret_cast<const char*>(w.data()), len);

  plat::test::TempDir dir;
  std::string file = dir.write("rtcp.pcap", pcap);
  // tshark decodes port 5004 as RTCP and prints the chosen fields separated by '|', with commas
  // between the values from different packets. The expected types are RR, XR, XR, BYE, APP and
  // RTPFB; 50595078 is 0x03040506; and the two empty fields at the end mean nothing was flagged as
  // malformed or given an expert note.
  std::string out = plat::test::runPeerOk(
      "tshark -r '" + file +
      "' -d udp.port==5004,rtcp -T fields -E separator='|' -e rtcp.pt "
      "-e rtcp.length -e rtcp.xr.bt -e rtcp.xr.bl -e rtcp.xr.lrr -e rtcp.xr.dlrr -e rtcp.app.name "
      "-e rtcp.bye_reason_not_padded -e _ws.malformed -e _ws.expert");
  // BYE "Changed SSRC" is 24 bytes (length 5); the XR blocks have 2 and 3 words.
  EXPECT_EQ(out, "201,207,207,203,204,205|7,4,5,5,3,5|4,5|2,3|50595078|16|RFB6|||\n");
}

}  // namespace
}  // namespace rtp

/*
 * Tests the SCTP packet layer: SctpPacketWriter appends a common header and chunks to a caller's
 * buffer, and the parse functions read the same wire formats back. Most tests write with the
 * writer, then check bytes through the big-endian helpers and the parsers. Hand-built byte vectors
 * give the parsers bad lengths, counts and parameters that the writer never produces. A fixture
 * checks state cookies against a secret and a manual clock. The last test walks SackDeltaIterator
 * over pairs of gap-block lists.
 */
#include <io/SctpPacket.h>

#include <plat/ManualClock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace io {
namespace {

using Bytes = std::vector<uint8_t>;

// Wraps the vector's bytes without copying: the Packet points into b, so b must outlive it and
// must not be resized meanwhile.
Packet span(const Bytes& b) {
  return Packet{static_cast<int>(b.size()), b.data()};
}

// Reads a big-endian 16-bit field at byte offset off; at32 joins two such reads, so bytes 0a 0b 0c
// 0d give 0x0a0b0c0d.
uint16_t at16(Packet p, int off) {
  return static_cast<uint16_t>(p.data[off] << 8 | p.data[off + 1]);
}
uint32_t at32(Packet p, int off) {
  return uint32_t(at16(p, off)) << 16 | at16(p, off + 2);
}

// A buffer and a writer over it, as the association builds a packet.
struct Packet1500 {
  // buf is declared before w, so it already exists when w's initializer takes its address and
  // size.
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter w{buf, sizeof(buf)};
  Bytes bytes() const {
    Packet p = w.packet();
    return Bytes(p.data, p.data + p.length);
  }
  // The first chunk after the common header.
  Packet firstChunk() const {
    Packet p = w.packet();
    SctpChunkWalker walk(p);
    Packet chunk;
    // Fails the calling test if no chunk follows the common header.
    EXPECT_TRUE(walk.next(chunk));
    return chunk;
  }
};

// Builds a raw, unpadded INIT chunk: type 1, flags 0, the fixed 16 bytes, then params as given.
// The length counts params too, so a 5-byte parameter gives a length of 25.
Bytes initChunk(uint32_t tag, uint32_t arwnd, uint16_t os, uint16_t mis, uint32_t tsn,
                const Bytes& params = {}) {
  Bytes b = {1, 0, 0, 0};
  auto put32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(tag);
  put32(arwnd);
  b.push_back(static_cast<uint8_t>(os >> 8));
  b.push_back(static_cast<uint8_t>(os));
  b.push_back(static_cast<uint8_t>(mis >> 8));
  b.push_back(static_cast<uint8_t>(mis));
  put32(tsn);
  b.insert(b.end(), params.begin(), params.end());
  // The length is patched in last, once params are appended, high byte first.
  b[2] = static_cast<uint8_t>(b.size() >> 8);
  b[3] = static_cast<uint8_t>(b.size());
  return b;
}

TEST(SctpPacket, CommonHeaderAndChunkWalk) {
  Packet1500 p;
  p.w.writeCommonHeader(9899, 5000, 0xa1b2c3d4);
  SctpCommonHeader h;
  ASSERT_TRUE(parseCommonHeader(p.w.packet(), h));
  EXPECT_EQ(h.sourcePort, 9899);
  EXPECT_EQ(h.destPort, 5000);
  EXPECT_EQ(h.verificationTag, 0xa1b2c3d4u);
  // The checksum bytes at offset 8 are still zero after writeCommonHeader.
  EXPECT_EQ(at32(p.w.packet(), 8), 0u);
  Packet none;
  SctpChunkWalker empty(p.w.packet());
  EXPECT_FALSE(empty.next(none));
  EXPECT_FALSE(empty.invalid());
  // Eleven bytes are one short of the 12-byte common header.
  EXPECT_FALSE(parseCommonHeader(Packet{11, p.buf}, h));

  p.w.writeCookieAckChunk();
  uint8_t data[] = {1, 2, 3};
  p.w.writeDataChunk(false, false, 7, 0, 1, Packet{3, data});
  p.w.writeShutdownChunk(99);
  Bytes b = p.bytes();
  // Cookie ack is 4 bytes, the DATA chunk 16 + 3 = 19 padded to 20, and shutdown 8.
  ASSERT_EQ(b.size(), 12u + 4 + 20 + 8);
  SctpChunkWalker walk(span(b));
  Packet c;
  std::vector<int> types;
  while (walk.next(c))
    types.push_back(c.data[0]);
  EXPECT_EQ(types, (std::vector<int>{sctp::kCookieAck, sctp::kData, sctp::kShutdown}));
  EXPECT_FALSE(walk.invalid());

  // A length field below 4, or past the end, ends the walk.
  for (int bad : {3, 9}) {
    Bytes broken = b;
    // Byte 15 is the low byte of the first chunk's length: 3 is below the 4-byte chunk header, and
    // 200 runs past the 32 bytes of chunks.
    broken[12 + 3] = static_cast<uint8_t>(bad == 9 ? 200 : bad);
    SctpChunkWalker w2(span(broken));
    EXPECT_FALSE(w2.next(c));
    EXPECT_TRUE(w2.invalid());
  }
}

TEST(SctpPacket, DataChunk) {
  Packet1500 p;
  p.w.writeCommonHeader(1, 2, 3);
  uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  // The first two flags set the unordered and immediate bits checked below; the 77 does not reach
  // the SSN field.
  p.w.writeDataChunk(true, true, 0xfffffffe, 0, 77, Packet{5, data});
  Packet chunk = p.firstChunk();
  // The length field leaves out padding: 16 + 5 = 21, while the writer advances by 24.
  EXPECT_EQ(chunk.length, 21);
  EXPECT_EQ(p.w.length(), 12 + 24);
  EXPECT_EQ(chunk.data[1],
            sctp::kFlagBegin | sctp::kFlagEnd | sctp::kFlagUnordered | sctp::kFlagImmediate);
  EXPECT_EQ(at16(chunk, 10), 0) << "SSN is 0 when unordered";
  SctpDataInfo info;
  ASSERT_TRUE(parseDataChunk(chunk, info));
  EXPECT_EQ(info.tsn, 0xfffffffeu);
  EXPECT_EQ(info.ssn, 0);
  EXPECT_EQ(info.ppid, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data.data), info.data.length), "hello");

  // The reader reports SSN 0 for an unordered chunk whatever the bytes say.
  Bytes raw(chunk.data, chunk.data + chunk.length);
  // Byte 11 is the low byte of the SSN field.
  raw[11] = 9;
  ASSERT_TRUE(parseDataChunk(span(raw), info));
  EXPECT_EQ(info.ssn, 0);
  // Clearing the unordered and immediate bits makes the reader return the stored SSN.
  raw[1] = sctp::kFlagBegin | sctp::kFlagEnd;
  ASSERT_TRUE(parseDataChunk(span(raw), info));
  EXPECT_EQ(info.ssn, 9);
  // 16 bytes is the DATA header alone, with no payload.
  EXPECT_FALSE(parseDataChunk(Packet{16, raw.data()}, info)) << "no user data";
}

TEST(SctpPacket, InitFillsTheWantedSize) {
  struct Case {
    int wanted;
    int chunkLen;
    int padParam;
  };
  // wanted is the whole packet size. 500 leaves 488 for the chunk: a 20-byte INIT plus a 468-byte
  // pad parameter. 32 and 20 leave no room beyond the bare chunk. 33 needs one byte more, so an
  // empty 4-byte pad parameter brings the chunk to 24.
  const Case cases[] = {{500, 488, 468}, {32, 20, 0}, {20, 20, 0}, {33, 24, 4}, {1500, 1488, 1468}};
  for (const Case& c : cases) {
    Packet1500 p;
    p.w.writeCommonHeader(9899, 9899, 0);
    p.w.writeInitChunk(0x01020304, 65536, 1, 1, 1000, c.wanted);
    Packet chunk = p.firstChunk();
    EXPECT_EQ(chunk.length, c.chunkLen) << c.wanted;
    EXPECT_EQ(p.w.length(), 12 + c.chunkLen);
    if (c.padParam) {
      // The pad parameter starts right after the 20-byte fixed INIT part, and its payload is all
      // zeros.
      EXPECT_EQ(at16(chunk, 20), sctp::kParamPad);
      EXPECT_EQ(at16(chunk, 22), c.padParam);
      for (int i = 24; i < chunk.length; ++i)
        ASSERT_EQ(chunk.data[i], 0);
    }
    SctpInitInfo info;
    ASSERT_TRUE(parseInitChunk(chunk, info)) << c.wanted;
    EXPECT_EQ(info.initiateTag, 0x01020304u);
    EXPECT_EQ(info.arwnd, 65536u);
    EXPECT_EQ(info.initialTsn, 1000u);
  }
}

TEST(SctpPacket, InitValidity) {
  struct Case {
    Bytes chunk;
    bool valid;
  };
  // Rejected: tag 0, an arwnd of 99 (100 passes), os 2 with mis 1, mis 0, and a parameter whose
  // length is under 4 or runs past the chunk.
  const Case cases[] = {
      {initChunk(5, 1000, 1, 1, 1), true},
      {initChunk(0, 1000, 1, 1, 1), false},
      {initChunk(5, 99, 1, 1, 1), false},
      {initChunk(5, 100, 1, 1, 1), true},
      {initChunk(5, 1000, 2, 1, 1), false},
      {initChunk(5, 1000, 1, 0, 1), false},
      {initChunk(5, 1000, 1, 5, 1, {0x80, 0x05, 0, 8, 0, 0, 0, 0}), true},
      {initChunk(5, 1000, 1, 5, 1, {0x80, 0x05, 0, 3, 0, 0, 0, 0}), false},
      {initChunk(5, 1000, 1, 5, 1, {0x80, 0x05, 0, 12, 0, 0, 0, 0}), false},
      // Padded to 4 and followed by a second parameter.
      {initChunk(5, 1000, 1, 5, 1, {0, 9, 0, 5, 1, 0, 0, 0, 0, 9, 0, 4}), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SctpInitInfo info;
    EXPECT_EQ(parseInitChunk(span(cases[i].chunk), info), cases[i].valid) << i;
  }
  Bytes big = initChunk(5, 0xffffffff, 1, 1, 1);
  Bytes small = initChunk(5, 1000, 1, 1, 1);
  SctpInitInfo info;
  ASSERT_TRUE(parseInitChunk(span(big), info));
  // An arwnd above 0x7fffffff is clamped to it.
  EXPECT_EQ(info.arwnd, 0x7fffffffu);
  // 19 bytes is one short of the fixed INIT part.
  EXPECT_FALSE(parseInitChunk(Packet{19, small.data()}, info));
}

TEST(SctpPacket, InitAckCarriesOneCookie) {
  Packet1500 p;
  p.w.writeCommonHeader(1, 2, 3);
  Bytes cookie(76, 0xab);
  p.w.writeInitAckChunk(9, 5000, 1, 1, 42, span(cookie));
  Packet chunk = p.firstChunk();
  // 20 fixed bytes, a 4-byte parameter header and the 76-byte cookie.
  EXPECT_EQ(chunk.length, 76 + 24);
  SctpInitInfo info;
  uint8_t buf[100];
  int len = 0;
  ASSERT_TRUE(parseInitAckChunk(chunk, info, buf, sizeof(buf), len));
  EXPECT_EQ(len, 76);
  EXPECT_EQ(memcmp(buf, cookie.data(), 76), 0);
  EXPECT_EQ(info.initiateTag, 9u);
  EXPECT_EQ(info.initialTsn, 42u);
  // The cookie is copied into buf, so a limit of 75 cannot hold its 76 bytes.
  EXPECT_FALSE(parseInitAckChunk(chunk, info, buf, 75, len)) << "cookie larger than buffer";

  // A 4-byte cookie in a parameter of type 7 and length 8.
  Bytes oneCookie = {0, 7, 0, 8, 1, 2, 3, 4};
  Bytes twoCookies = oneCookie;
  twoCookies.insert(twoCookies.end(), oneCookie.begin(), oneCookie.end());
  Bytes none = {0x80, 0x05, 0, 8, 0, 0, 0, 0};
  // Reuses the INIT layout, changing only the type byte.
  auto ack = [](Bytes params) {
    Bytes b = initChunk(5, 1000, 3, 3, 1, params);
    b[0] = sctp::kInitAck;
    return b;
  };
  EXPECT_TRUE(parseInitAckChunk(span(ack(oneCookie)), info, buf, sizeof(buf), len));
  EXPECT_EQ(len, 4);
  // Only exactly one cookie parameter is accepted; two of them, only another parameter, or none at
  // all all fail.
  EXPECT_FALSE(parseInitAckChunk(span(ack(twoCookies)), info, buf, sizeof(buf), len));
  EXPECT_FALSE(parseInitAckChunk(span(ack(none)), info, buf, sizeof(buf), len));
  EXPECT_FALSE(parseInitAckChunk(span(ack({})), info, buf, sizeof(buf), len));
}

TEST(SctpPacket, SackRoundTripAndValidity) {
  plat::RangeSet gaps;
  uint32_t ack = 0xfffffff0u;
  // Ranges are half-open, so [ack+2, ack+5) becomes gap offsets 2 to 4 and [ack+20, ack+21)
  // becomes 20 to 20. ack + 20 wraps past 2^32 to 4, yet the offsets still come out relative to
  // ack.
  gaps.insert(ack + 2, ack + 5);
  gaps.insert(ack + 20, ack + 21);
  Packet1500 p;
  p.w.writeCommonHeader(1, 2, 3);
  p.w.writeSackChunk(ack, 12345, gaps.ranges(), 2);
  Packet chunk = p.firstChunk();
  // 16 fixed SACK bytes plus two 4-byte gap blocks.
  EXPECT_EQ(chunk.length, 16 + 8);
  EXPECT_EQ(at16(chunk, 16), 2);
  EXPECT_EQ(at16(chunk, 18), 4);
  EXPECT_EQ(at16(chunk, 20), 20);
  EXPECT_EQ(at16(chunk, 22), 20);
  uint32_t gotAck = 0, arwnd = 0;
  plat::RangeList ranges;
  ASSERT_TRUE(parseSackChunk(chunk, gotAck, arwnd, ranges));
  EXPECT_EQ(gotAck, ack);
  EXPECT_EQ(arwnd, 12345u);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].start, ack + 2);
  EXPECT_EQ(ranges[0].end, ack + 5);
  EXPECT_EQ(ranges[1].start, ack + 20);
  EXPECT_EQ(ranges[1].end, ack + 21);

  struct Case {
    std::vector<std::pair<int, int>> blocks;
    bool valid;
  };
  // Blocks are inclusive offsets from the cumulative ack. Overlapping or touching blocks, a start
  // of 0, and a start past the end are all rejected; 65535 to 65535 is accepted.
  const Case cases[] = {
      {{{1, 3}, {5, 5}}, true}, {{{1, 3}, {3, 5}}, false}, {{{1, 3}, {4, 5}}, false},
      {{{0, 3}}, false},        {{{4, 3}}, false},         {{}, true},
      {{{65535, 65535}}, true},
  };
  for (const Case& c : cases) {
    // Cumulative ack 100 and arwnd 0xffffffff, which is clamped to 0x7fffffff when valid. The gap
    // count goes in byte 13 and the duplicate count is zero. The length byte is set after the
    // blocks are appended.
    Bytes b = {3, 0, 0, 0, 0, 0, 0, 100, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    b[13] = static_cast<uint8_t>(c.blocks.size());
    for (auto [s, e] : c.blocks)
      b.insert(b.end(), {uint8_t(s >> 8), uint8_t(s), uint8_t(e >> 8), uint8_t(e)});
    b[3] = static_cast<uint8_t>(b.size());
    EXPECT_EQ(parseSackChunk(span(b), gotAck, arwnd, ranges), c.valid) << c.blocks.size();
    EXPECT_EQ(arwnd, c.valid ? 0x7fffffffu : arwnd);
    if (c.valid && c.blocks.size() == 2) {
      // Offsets 1 to 3 and 5 to 5 from ack 100 become the half-open ranges [101, 104) and [105,
      // 106).
      EXPECT_EQ(ranges[0].start, 101u);
      EXPECT_EQ(ranges[0].end, 104u);
      EXPECT_EQ(ranges[1].start, 105u);
      EXPECT_EQ(ranges[1].end, 106u);
    }
    if (!c.valid) {
      EXPECT_TRUE(ranges.empty());
    }
    // A block count beyond the chunk is invalid.
    if (!c.blocks.empty()) {
      // The cut view is one byte shorter than both the chunk's length field and its last block.
      EXPECT_FALSE(
          parseSackChunk(Packet{static_cast<int>(b.size()) - 1, b.data()}, gotAck, arwnd, ranges));
    }
  }
}

TEST(SctpPacket, HeartbeatEchoesInfo) {
  uint8_t info[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (bool ack : {false, true}) {
    Packet1500 p;
    p.w.writeCommonHeader(1, 2, 3);
    if (ack)
      p.w.writeHeartbeatAckChunk(Packet{10, info});
    else
      p.w.writeHeartbeatChunk(Packet{10, info});
    Packet chunk = p.firstChunk();
    EXPECT_EQ(chunk.data[0], ack ? sctp::kHeartbeatAck : sctp::kHeartbeat);
    // 4-byte chunk header, 4-byte parameter header and 10 info bytes, padded to 20 in the packet.
    EXPECT_EQ(chunk.length, 18);
    EXPECT_EQ(p.w.length(), 12 + 20);
    Packet got;
    ASSERT_TRUE(parseHeartbeatInfo(chunk, got));
    ASSERT_EQ(got.length, 10);
    EXPECT_EQ(memcmp(got.data, info, 10), 0);
  }
  // wrongType carries parameter type 2 instead of 1, tooLong claims 9 bytes where 8 remain, and
  // shortParam claims 3, below the parameter header.
  Bytes wrongType = {4, 0, 0, 12, 0, 2, 0, 8, 1, 2, 3, 4};
  Bytes tooLong = {4, 0, 0, 12, 0, 1, 0, 9, 1, 2, 3, 4};
  Bytes shortParam = {4, 0, 0, 12, 0, 1, 0, 3, 1, 2, 3, 4};
  Packet got;
  EXPECT_FALSE(parseHeartbeatInfo(span(wrongType), got));
  EXPECT_FALSE(parseHeartbeatInfo(span(tooLong), got));
  EXPECT_FALSE(parseHeartbeatInfo(span(shortParam), got));
  // Seven bytes cannot hold the chunk and parameter headers.
  EXPECT_FALSE(parseHeartbeatInfo(Packet{7, wrongType.data()}, got));
}

TEST(SctpPacket, SmallChunks) {
  Packet1500 p;
  p.w.writeCommonHeader(1, 2, 3);
  p.w.writeShutdownAckChunk();
  p.w.writeShutdownCompleteChunk();
  p.w.writeCookieWhileShuttingDownError();
  Bytes cookie(76, 1);
  p.w.writeCookieEchoChunk(span(cookie));
  Bytes b = p.bytes();
  // Common header with a zero checksum, then chunks of type 8 and 14 of length 4 each. Next comes
  // an error chunk of length 8 with one cause 10 of length 4. Last is a type 10 chunk of length 80
  // = 4 + 76, followed by the cookie.
  Bytes expect = {0,  1, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0, 8,  0, 0, 4,
                  14, 0, 0, 4, 9, 0, 0, 8, 0, 10, 0, 4, 10, 0, 0, 80};
  ASSERT_EQ(b.size(), expect.size() + 76);
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), b.begin()));

  // PAD brings the packet to the wanted size, rounded up to 4; nothing when already there.
  p.w.writePadChunk(200);
  EXPECT_EQ(p.w.length(), 200);
  // 201 is rounded up to 204; 150 is below the current length, so nothing is added.
  p.w.writePadChunk(201);
  EXPECT_EQ(p.w.length(), 204);
  p.w.writePadChunk(150);
  EXPECT_EQ(p.w.length(), 204);
}

// A chunk whose data is left for the sender to give from where it lies is, with the data put
// in its place, the very chunk written whole: padding and a chunk after it included.
TEST(SctpPacket, DataChunkLeavingItsDataMatchesTheWholeChunk) {
  // Lengths 1, 3 and 5 need 3, 1 and 3 pad bytes; 4 and 1000 need none.
  for (int length : {1, 3, 4, 5, 1000}) {
    SCOPED_TRACE(length);
    Bytes data(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
      data[size_t(i)] = uint8_t(i * 7 + 1);
    Packet1500 whole, left;
    for (Packet1500* p : {&whole, &left})
      p->w.writeCommonHeader(1, 2, 3);
    whole.w.writeDataChunk(false, true, 41, 0, 9, span(data));
    // Returns the payload offset, just after the 12-byte common header and the 16-byte DATA
    // header. It advances past the padded payload, so the SACK lands where the whole chunk puts
    // it.
    const int at = left.w.writeDataChunkLeavingData(false, true, 41, 0, 9, length);
    EXPECT_EQ(at, 12 + 16);
    std::memcpy(left.buf + at, data.data(), data.size());
    for (Packet1500* p : {&whole, &left})
      p->w.writeSackChunk(40, 1000, plat::RangeList(), 0);
    EXPECT_EQ(left.bytes(), whole.bytes());
  }
  uint8_t buf[40];
  SctpPacketWriter w(buf, sizeof(buf));
  w.writeCommonHeader(1, 2, 3);
  // 12 + 16 + 30 = 58 bytes cannot fit in 40.
  EXPECT_THROW(w.writeDataChunkLeavingData(false, false, 1, 0, 0, 30), rdr::OutStreamFull);
}

TEST(SctpPacket, WriterFullThrows) {
  uint8_t buf[40];
  SctpPacketWriter w(buf, sizeof(buf));
  w.writeCommonHeader(1, 2, 3);
  uint8_t data[30] = {};
  // The same 58 bytes overflow the 40-byte buffer when the data is given whole.
  EXPECT_THROW(w.writeDataChunk(false, false, 1, 0, 0, Packet{30, data}), rdr::OutStreamFull);
}

TEST(SctpPacket, UnrecognizedChunkErrorNeedsRoom) {
  Bytes unknown = {0x40, 0, 0, 6, 0xaa, 0xbb};
  Packet1500 p;
  p.w.writeCommonHeader(1, 2, 3);
  p.w.writeUnrecognizedChunkError(span(unknown));
  Packet chunk = p.firstChunk();
  // 4-byte chunk header, 4-byte cause header and the 6 copied bytes, so the cause length is 10 and
  // the packet grows by 16.
  EXPECT_EQ(chunk.length, 14);
  EXPECT_EQ(at16(chunk, 4), sctp::kCauseUnrecognizedChunk);
  EXPECT_EQ(at16(chunk, 6), 10);
  EXPECT_EQ(p.w.length(), 12 + 16);

  uint8_t small[12 + 13];
  SctpPacketWriter w(small, sizeof(small));
  w.writeCommonHeader(1, 2, 3);
  // Only 13 bytes remain for a 16-byte chunk; the writer adds an 8-byte chunk instead and throws
  // nothing.
  w.writeUnrecognizedChunkError(span(unknown));
  EXPECT_EQ(w.length(), 12 + 8);
}

TEST(SctpPacket, ErrorCauseTexts) {
  auto abortWith = [](const char* reason) {
    Packet1500 p;
    p.w.writeCommonHeader(1, 2, 3);
    p.w.writeAbortChunk(reason);
    Packet c = p.firstChunk();
    return Bytes(c.data, c.data + c.length);
  };
  Bytes bye = abortWith("bye");
  // 4-byte chunk header, 4-byte cause header and 3 reason bytes, with no terminating zero.
  EXPECT_EQ(bye.size(), 11u);
  EXPECT_STREQ(describeErrorCauses(span(bye)).c_str(), "User Initiated Abort - bye");
  Bytes ctrl = abortWith("a\x01z\\");
  // Control byte 0x01 is shown as a backslash, a caret and A, and a backslash is doubled.
  EXPECT_STREQ(describeErrorCauses(span(ctrl)).c_str(), "User Initiated Abort - a\\^Az\\\\");

  struct Case {
    Bytes chunk;
    const char* text;
  };
  // Known cause names are joined by a bare comma. An unknown code shows as <unknown cause N>, with
  // a comma and a space before it when it follows another cause.
  const Case cases[] = {
      {{9, 0, 0, 12, 0, 1, 0, 4, 0, 3, 0, 4}, "Invalid Stream Identifier,Stale Cookie Error"},
      {{9, 0, 0, 12, 0, 1, 0, 4, 0, 99, 0, 4}, "Invalid Stream Identifier, <unknown cause 99>"},
      {{9, 0, 0, 12, 0, 99, 0, 4, 0, 13, 0, 4}, "<unknown cause 99>,Protocol Violation"},
      {{9, 0, 0, 4}, ""},
      // A cause running past the chunk ends the walk; so does one shorter than 4.
      {{9, 0, 0, 12, 0, 1, 0, 4, 0, 3, 0, 9}, "Invalid Stream Identifier"},
      {{9, 0, 0, 12, 0, 1, 0, 3, 0, 3, 0, 4}, ""},
      // Padding between causes.
      {{9, 0, 0, 16, 0, 2, 0, 5, 7, 0, 0, 0, 0, 4, 0, 4},
       "Missing Mandatory Parameter,Out of Resource"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(describeErrorCauses(span(c.chunk)).c_str(), c.text);
}

class StateCookie : public ::testing::Test {
 protected:
  // Builds a cookie from the secret, the own tag and TSN, and the fixture's raw INIT, returning
  // only the written bytes with no common header.
  Bytes write(const Bytes& secret, uint32_t ownTag, uint32_t ownTsn) {
    uint8_t buf[sctp::kMaxPacket];
    SctpPacketWriter w(buf, sizeof(buf));
    w.writeStateCookie(span(secret), ownTag, span(peerInit), ownTsn);
    Packet p = w.packet();
    return Bytes(p.data, p.data + p.length);
  }

  // Neither the writer nor the validator is given this clock, yet the cookie's created time equals
  // clock.now() and advancing the clock ages the cookie.
  plat::ManualClock clock{1'000'000'000};
  Bytes secret = Bytes(64, 0x5a);
  // Its arwnd of 0xfffffff0 lies above the clamp parseInitChunk applies, which shows the cookie
  // keeps the value unchanged.
  Bytes peerInit = initChunk(0x11223344, 0xfffffff0, 1, 1, 777);
};

TEST_F(StateCookie, RoundTrip) {
  Bytes cookie = write(secret, 0xcafe, 555);
  // Exactly 76 bytes; the tests below reject 75 and 77.
  ASSERT_EQ(cookie.size(), 76u);
  uint32_t tag = 0;
  SctpCookieInfo info;
  ASSERT_TRUE(validateStateCookie(span(cookie), span(secret), tag, info));
  EXPECT_EQ(tag, 0xcafeu) << "a tag of 0 takes the cookie's";
  EXPECT_EQ(info.peerTag, 0x11223344u);
  EXPECT_EQ(info.peerArwnd, 0xfffffff0u) << "not clamped";
  EXPECT_EQ(info.peerInitialTsn, 777u);
  EXPECT_EQ(info.ownInitialTsn, 555u);
  EXPECT_EQ(info.created, clock.now());
}

TEST_F(StateCookie, InvalidForms) {
  Bytes cookie = write(secret, 0xcafe, 555);
  uint32_t tag = 0xcafe;
  SctpCookieInfo info;
  EXPECT_FALSE(validateStateCookie(Packet{75, cookie.data()}, span(secret), tag, info));
  Bytes longer = cookie;
  longer.push_back(0);
  EXPECT_FALSE(validateStateCookie(span(longer), span(secret), tag, info));
  // Flipping one bit anywhere in the 76 bytes fails validation and leaves the tag at 0.
  for (int i = 0; i < 76; ++i) {
    Bytes changed = cookie;
    changed[i] ^= 0x10;
    uint32_t t = 0;
    EXPECT_FALSE(validateStateCookie(span(changed), span(secret), t, info)) << i;
    EXPECT_EQ(t, 0u);
  }
  Bytes otherSecret(64, 0x5b);
  EXPECT_FALSE(validateStateCookie(span(cookie), span(otherSecret), tag, info));
  // An empty secret fails too.
  EXPECT_FALSE(validateStateCookie(span(cookie), Packet{}, tag, info));
  uint32_t otherTag = 0xbeef;
  // A non-zero tag that differs from the cookie's fails and is left unchanged.
  EXPECT_FALSE(validateStateCookie(span(cookie), span(secret), otherTag, info));
  EXPECT_EQ(otherTag, 0xbeefu);
}

TEST_F(StateCookie, LivesSixHundredSeconds) {
  Bytes cookie = write(secret, 0xcafe, 555);
  uint32_t tag = 0xcafe;
  SctpCookieInfo info;
  // At exactly 6'000'000'000 ticks after creation the cookie still validates; 1'000'000 more and
  // it is refused.
  clock.advance(6'000'000'000);
  EXPECT_TRUE(validateStateCookie(span(cookie), span(secret), tag, info));
  clock.advance(1'000'000);
  EXPECT_FALSE(validateStateCookie(span(cookie), span(secret), tag, info));
}

TEST(SackDeltaIterator, VisitsWhatChanged) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> previous, current;
    uint32_t start, end, highest;
    std::vector<std::pair<uint32_t, bool>> visits;
  };
  // w + 4 wraps to 0, so the last case crosses the 32-bit boundary.
  const uint32_t w = 0xfffffffcu;
  // Each case lists the TSNs from start up to highest, skipping those acked in both lists, and
  // says whether current acks them. In the first case, 11 is unacked and 12 lost its ack. 13 is
  // acked in both and skipped, while 14 and 15 are new. 16 to 19 lie past highest. With start
  // equal to end, nothing is visited.
  const Case cases[] = {
      {{{12, 14}}, {{13, 16}}, 11, 20, 15, {{11, false}, {12, false}, {14, true}, {15, true}}},
      {{}, {}, 5, 5, 0, {}},
      {{}, {{6, 8}}, 5, 10, 7, {{5, false}, {6, true}, {7, true}}},
      {{{6, 8}}, {{6, 8}}, 5, 10, 7, {{5, false}}},
      {{},
       {{w + 2, w + 6}},
       w,
       w + 8,
       w + 5,
       {{w, false}, {w + 1, false}, {w + 2, true}, {w + 3, true}, {w + 4, true}, {w + 5, true}}},
  };
  for (const Case& c : cases) {
    plat::RangeList prev, cur;
    // Pairs are half-open ranges, so {12, 14} acks 12 and 13.
    for (auto [s, e] : c.previous)
      prev.pushBack({s, e});
    for (auto [s, e] : c.current)
      cur.pushBack({s, e});
    std::vector<std::pair<uint32_t, bool>> seen;
    for (SackDeltaIterator it(prev, cur, c.start, c.end, c.highest); !it.done(); it.next())
      seen.emplace_back(it.tsn(), it.acked());
    EXPECT_EQ(seen, c.visits) << c.start;
  }
}

}  // namespace
}  // namespace io

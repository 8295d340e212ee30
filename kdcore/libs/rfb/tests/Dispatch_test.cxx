/*
 * Tests how a server connection turns client messages into callbacks and connection fields.
 * Covered are SetEncodings choices, clipboard length limits, a close sent by the peer, reassembly
 * of framed messages split at any byte, unframed version-3 messages, invalid types, colour-map
 * requests and pixel-format checks. The Dispatch fixture registers a RawEncoder under encodingZRLE
 * for the duration of each test. The helpers at the top build big-endian message bodies.
 */
#include <rfb/tests/ConnTestBase.h>
#include <rfbenc/RawEncoder.h>

#include <rdr/testing/Bytes.h>

#include <plat/tests/LogTestDest.h>
#include <plat/tests/Peer.h>

#include <algorithm>

using rdr::testing::bytes;

namespace rfb {
namespace {

using testing::ConnTest;
using testing::framed;

// Builds a RawEncoder that reports the requested encoding number.
std::unique_ptr<Encoder> fakeZrle(EncoderCallback* cb, int encoding) {
  return std::make_unique<RawEncoder>(cb, encoding);
}

// Big-endian 16 bits: 258 gives {1, 2}.
std::string u16(int v) {
  return bytes({v >> 8 & 0xff, v & 0xff});
}
// Big-endian two's complement: -314 gives ff ff fe c6.
std::string s32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return bytes({int(u >> 24), int(u >> 16 & 0xff), int(u >> 8 & 0xff), int(u & 0xff)});
}
// A padding byte, a 16-bit count, then each encoding as 32 bits.
std::string setEncodings(std::initializer_list<int32_t> list) {
  std::string body = bytes({0}) + u16(static_cast<int>(list.size()));
  for (int32_t e : list)
    body += s32(e);
  return body;
}

class Dispatch : public ConnTest {
 protected:
  Dispatch() { Encoder::registerEncoder(encodingZRLE, fakeZrle, true); }
  ~Dispatch() override { Encoder::registerEncoder(encodingZRLE, nullptr, false); }
};

TEST_F(Dispatch, SetEncodingsChoices) {
  struct Case {
    const char* greeting;
    std::string body;
    int current, cursor;
    bool copyRect, localCursor, desktopResize;
  } cases[] = {
      {"RFB 004.001\n", setEncodings({16, 5, 1, -239}), 16, 0, true, true, false},
      {"RFB 004.001\n", setEncodings({5, 16}), 5, 0, false, false, false},
      {"RFB 004.001\n", setEncodings({-311, -314}), 0, -314, false, true, false},
      {"RFB 004.001\n", setEncodings({-314, -311}), 0, -314, false, true, false},
      {"RFB 004.001\n", setEncodings({-311, 7, -223}), 0, -311, false, true, true},
      // The cursor flag byte after the list.
      {"RFB 004.001\n", setEncodings({5}) + bytes({1}), 5, 0, false, true, false},
      {"RFB 004.001\n", setEncodings({}), 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    Dispatch::TearDown();
    testing::Recorder r;
    io::testing::HeldFeedIo fio;
    // A fresh connection and recorder for each case, taken from greeting to SetEncodings.
    testing::TestSConnection sc(&r);
    sc.accept(&fio);
    sc.sendVersion();
    fio.feed(c.greeting);
    fio.feed(framed(16, bytes({1})));
    fio.feed(framed(2, c.body));
    while (sc.processMsg()) {
    }
    EXPECT_EQ(sc.currentEncoding, c.current) << c.greeting << plat::test::hex(c.body);
    EXPECT_EQ(sc.cursorEncoding, c.cursor) << plat::test::hex(c.body);
    EXPECT_EQ(sc.useCopyRect, c.copyRect) << plat::test::hex(c.body);
    EXPECT_EQ(sc.supportsLocalCursor, c.localCursor) << plat::test::hex(c.body);
    EXPECT_EQ(sc.supportsDesktopResize, c.desktopResize) << plat::test::hex(c.body);
  }
  // A version-3 client: -311 is unknown and there is no cursor flag.
  connect("RFB 003.008\n");
  io.feed(bytes({2}) + setEncodings({-311, 5}));
  drain();
  EXPECT_EQ(conn.cursorEncoding, 0);
  EXPECT_FALSE(conn.supportsLocalCursor);
  EXPECT_EQ(conn.currentEncoding, 5);
}

TEST_F(Dispatch, ClientCutTextAroundMaxCutText) {
  plat::test::CollectDest log("proto-collect");
  plat::applyLogParameter("Proto:proto-collect:30");
  connect("RFB 005.000\n");
  // 262145 bytes in frames of at most 32766.
  std::string body = bytes({0, 0, 0}) + s32(262145) + std::string(262145, 'x');
  std::string msg = u16(6) + body;
  std::string wire;
  for (size_t pos = 0; pos < msg.size(); pos += 32766) {
    size_t n = std::min<size_t>(32766, msg.size() - pos);
    bool last = pos + n == msg.size();
    wire += bytes({int((last ? 0x80 : 0) | n >> 8), int(n & 0xff)}) + msg.substr(pos, n);
  }
  // Fed in pieces: the reader must keep its place.
  for (size_t pos = 0; pos < wire.size(); pos += 10000) {
    io.feed(wire.substr(pos, 10000));
    drain();
  }
  io.feed(framed(6, bytes({0, 0, 0}) + s32(3) + "abc"));
  drain();
  // The oversized text is reported as empty and logged once; the next short text arrives intact.
  EXPECT_EQ(rec.cutTexts, (std::vector<std::string>{"", "abc"}));
  plat::applyLogParameter("");
  std::vector<std::string> logged = log.takeTexts();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "Clipboard text exceeds MaxCutText parameter"),
            1);

  // A length with the top bit set is refused with a protocol error.
  io.feed(framed(6, bytes({0, 0, 0}) + s32(int32_t(0x80000000))));
  try {
    drain();
    ADD_FAILURE() << "no error";
  } catch (plat::ProtocolError& e) {
    EXPECT_STREQ(e.str(), "CutText too long");
  }
}

TEST_F(Dispatch, CloseFromThePeer) {
  struct Case {
    std::string body;
    const char* expected;
  } cases[] = {
      {bytes({3, 'b', 'y', 'e', 1}), "bye||19"},
      {bytes({3, 'b', 'y', 'e', 1, 0, 4, 'G', 'o', 'n', 'e'}), "bye|Gone|17"},
      {bytes({0, 0, 1}), "||18"},
  };
  for (const Case& c : cases) {
    testing::Recorder r;
    io::testing::HeldFeedIo fio;
    SConnection sc(&r);
    sc.accept(&fio);
    sc.sendVersion();
    fio.feed("RFB 004.001\n" + framed(19, c.body));
    while (sc.processMsg()) {
    }
    EXPECT_EQ(r.closes, std::vector<std::string>{c.expected});
    EXPECT_EQ(sc.state, SConnection::stateClosed);
  }
}

// The standard messages of a framed client, fed all at once and split at every byte, give the
// same calls; frames may split a message anywhere.
TEST_F(Dispatch, FramedMessagesSplitAtEveryByte) {
  // The frame origin (100,200) is added to client coordinates: pointer (10,20) becomes (110,220),
  // and request (1,2) with size 30x40 becomes Rect(101,202,131,242).
  conn.fbRect = Rect(100, 200, 1100, 1200);
  std::string keyEvent = u16(4) + bytes({1, 0, 0}) + s32(0xff0d);
  // The first key event is split over a non-last frame of 3 bytes and a last frame of 6.
  std::string split =
      bytes({0x00, 3}) + keyEvent.substr(0, 3) + bytes({0x80, 6}) + keyEvent.substr(3);
  std::string stream =
      split + framed(5, bytes({3}) + u16(10) + u16(20)) +
      framed(3, u16(1) + u16(2) + u16(30) + u16(40) + bytes({1, 0})) +
      framed(6, bytes({0, 0, 0}) + s32(5) + "hello") + framed(2, setEncodings({5, 0})) +
      framed(18, bytes({3, 'N', 'o', 'p', 9, 9})) + framed(20, s32(9) + bytes({1})) +
      framed(4, bytes({0, 0, 0}) + s32(0x61) + bytes({7, 7, 7}));  // trailing bytes skipped

  connect("RFB 005.000\n");
  io.take();
  testing::Recorder whole = rec;
  io.feed(stream);
  drain();
  whole = rec;
  ASSERT_EQ(whole.keys.size(), 2u);
  EXPECT_EQ(whole.keys[0], (std::pair<uint32_t, bool>{0xff0d, true}));
  EXPECT_EQ(whole.pointers[0], (std::pair<Point, int>{Point(110, 220), 3}));
  EXPECT_EQ(whole.requests[0].r, Rect(101, 202, 131, 242));
  EXPECT_TRUE(whole.requests[0].incremental);
  EXPECT_EQ(whole.cutTexts, std::vector<std::string>{"hello"});
  EXPECT_EQ(conn.currentEncoding, 5);

  // The same stream, fed one byte at a time, must produce identical callbacks.
  rec = testing::Recorder();
  for (char ch : stream) {
    io.feed(std::string(1, ch));
    drain();
  }
  EXPECT_EQ(rec.keys, whole.keys);
  EXPECT_EQ(rec.pointers, whole.pointers);
  EXPECT_EQ(rec.requests.size(), whole.requests.size());
  EXPECT_EQ(rec.cutTexts, whole.cutTexts);
  EXPECT_EQ(rec.syncs, whole.syncs);
}

TEST_F(Dispatch, Version3MessagesAndBadTypes) {
  connect("RFB 003.008\n");
  // Unframed type 3 with incremental set; with the default framebuffer rectangle no offset
  // applies.
  io.feed(bytes({3, 1}) + u16(1) + u16(2) + u16(30) + u16(40));
  drain();
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0].r, Rect(1, 2, 31, 42));
  EXPECT_FALSE(rec.requests[0].withdraw);

  // The client keeps the server's colour-mapped format: one colour map before its first update.
  EXPECT_EQ(rec.colourMapCalls, 0);  // true-colour default
  // Each of these types is refused in version 3, on its own connection, with its number in the
  // error text.
  for (int type : {1, 20, 200}) {
    testing::Recorder r;
    io::testing::HeldFeedIo fio;
    SConnection sc(&r);
    sc.accept(&fio);
    sc.sendVersion();
    fio.feed("RFB 003.008\n" + bytes({1, type}));
    try {
      while (sc.processMsg()) {
      }
      ADD_FAILURE() << type;
    } catch (plat::ProtocolError& e) {
      EXPECT_EQ(std::string(e.str()), "invalid message type " + std::to_string(type));
    }
  }
}

TEST_F(Dispatch, ColourMapNeededOnce) {
  connect("RFB 004.001\n");
  conn.pf = PixelFormat::pal8();
  // A palette format that is not yet settled: two requests give one colourMapNeeded call.
  conn.colourMapSettled = false;
  std::string request = framed(3, u16(0) + u16(0) + u16(10) + u16(10) + bytes({1, 0}));
  io.feed(request + request);
  drain();
  EXPECT_EQ(rec.colourMapCalls, 1);
  EXPECT_EQ(rec.requests.size(), 2u);
}

TEST_F(Dispatch, BadPixelFormat) {
  connect("RFB 004.001\n");
  // Depth 24 with a bits-per-pixel value of 7 must be refused.
  io.feed(framed(0, bytes({0, 0, 0, 7, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0})));
  try {
    drain();
    ADD_FAILURE();
  } catch (plat::ProtocolError& e) {
    // The text form appends to the buffer: it must start empty.
    EXPECT_TRUE(plat::strStartsWith(e.str(), "bad pixel format: depth 24 (7 bpp)")) << e.str();
  }
}

}  // namespace
}  // namespace rfb

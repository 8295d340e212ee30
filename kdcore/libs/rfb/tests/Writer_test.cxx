#include <rfb/ColourMap.h>
#include <rfb/Cursor.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/SMsgWriter.h>
#include <rfb/UpdateTracker.h>
#include <rfb/tests/ConnTestBase.h>

#include <rdr/testing/Bytes.h>

#include <plat/tests/LogTestDest.h>

using rdr::testing::bytes;

namespace rfb {
namespace {

using testing::ConnTest;

// Encoding 16 stands in for ZRLE: two bytes of payload per rectangle.
class FixedEncoder : public Encoder {
 public:
  using Encoder::Encoder;
  // Ignores the rectangle and the pixels, so expected output shows 0xab 0xcd wherever an encoded
  // rectangle's data goes.
  void encodeRect(const Rect&, rdr::OutStream& os, const PixelBuffer&,
                  const PixelBuffer&) override {
    os.writeU8(0xab);
    os.writeU8(0xcd);
  }
};

std::unique_ptr<Encoder> fixedFactory(EncoderCallback* cb, int encoding) {
  return std::make_unique<FixedEncoder>(cb, encoding);
}

class Writer : public ConnTest {
 protected:
  // Registered for each test and removed in the destructor, together with any MaxRectV3 value a
  // test set, so neither outlives the test.
  Writer() { Encoder::registerEncoder(encodingZRLE, fixedFactory, true); }
  ~Writer() override {
    Encoder::registerEncoder(encodingZRLE, nullptr, false);
    setParam("MaxRectV3", nullptr);
  }

  SMsgWriter& writerFor(const char* greeting) {
    connect(greeting);
    // Discards the handshake bytes, so later io.take() calls return only the writer's output.
    io.take();
    conn.currentEncoding = encodingZRLE;
    return *conn.sproto()->msgWriter();
  }

  // Large enough to hold every rectangle the tests encode.
  ManagedPixelBuffer pb{PixelFormat::rgb888Native(), Rect(0, 0, 3000, 200)};
};

TEST_F(Writer, Version4UpdateIsFramedMessages) {
  SMsgWriter& w = writerFor("RFB 004.001\n");
  UpdateInfo ui;
  ui.changed = Region(Rect(1, 2, 11, 22));
  Region sent;
  w.writeFramebufferUpdateStartFor(ui, false);
  w.writeUpdateRects(ui, pb, pb, sent);
  w.writeFramebufferUpdateEnd();
  // Three framed messages: start, rectangle, end. The rectangle's length 12 counts its 2-byte
  // type, 8 bytes for x 1, y 2, width 10 and height 20 from Rect(1, 2, 11, 22), and 2 payload
  // bytes.
  EXPECT_EQ(io.take(), bytes({0x80, 2,  0,    4,                                           //
                              0x80, 12, 0x80, 0x10, 0, 1, 0, 2, 0, 10, 0, 20, 0xab, 0xcd,  //
                              0x80, 2,  0,    5}));
  EXPECT_EQ(sent, ui.changed);
  EXPECT_EQ(w.updatesWritten(), 1u);
}

TEST_F(Writer, Version3CountedUpdateEqualsBufferedOne) {
  SMsgWriter& w = writerFor("RFB 003.008\n");
  // With the origin at x 100, rectangles go out relative to it. The copy at (300, 100) is written
  // at (200, 100), and the desktop width 3100 - 100 = 3000 appears as 0x0bb8.
  conn.fbRect = Rect(100, 0, 3100, 200);
  conn.supportsDesktopResize = true;
  UpdateInfo ui;
  ui.changed = Region(Rect(100, 0, 110, 10));
  ui.changed.addRects(std::vector<Rect>{Rect(200, 50, 210, 60)});
  ui.copied = Region(Rect(300, 100, 310, 110));
  // The source is the destination minus the delta and the origin: (300, 100) - (5, 5) - (100, 0) =
  // (195, 95).
  ui.copyDelta = Point(5, 5);
  auto write = [&](bool counted) {
    Region sent;
    // Set before each write, because both outputs must end with the desktop size.
    w.setDesktopSizePending();
    if (counted)
      w.writeFramebufferUpdateStartFor(ui, false);
    else
      w.writeFramebufferUpdateStart();
    w.writeUpdateRects(ui, pb, pb, sent);
    w.writeFramebufferUpdateEnd();
    return io.take();
  };
  std::string counted = write(true);
  std::string buffered = write(false);
  // Writing the count up front and writing the update without it must give identical bytes.
  EXPECT_EQ(counted, buffered);
  // Copy, two encoded rectangles and the desktop size.
  EXPECT_EQ(counted.substr(0, 4), bytes({0, 0, 0, 4}));
  // The copy comes first, relative to the origin, from its source.
  EXPECT_EQ(counted.substr(4, 16),
            bytes({0, 200, 0, 100, 0, 10, 0, 10, 0, 0, 0, 1, 0, 195, 0, 95}));
  // The desktop size last.
  EXPECT_EQ(counted.substr(counted.size() - 12),
            bytes({0, 0, 0, 0, 0x0b, 0xb8, 0, 200, 0xff, 0xff, 0xff, 0x21}));
}

TEST_F(Writer, MaxRectV3ValuesAndTiling) {
  struct Case {
    const char* value;
    Point size;
  } cases[] = {{"800x600", Point(800, 600)}, {"800,600", Point(800, 600)},
               {"800", Point(1920, 64)},     {"800xabc", Point(1920, 64)},
               {"0x64", Point(1920, 64)},    {"800x-1", Point(1920, 64)},
               {nullptr, Point(1920, 64)}};
  for (const Case& c : cases) {
    setParam("MaxRectV3", c.value);
    // A fresh writer per value. "WxH" and "W,H" are read, while a lone number, non-digits, a zero
    // or negative size, and no value all give 1920x64.
    SMsgWriterV3 w(&conn, conn.outStream);
    EXPECT_EQ(w.maxRectSize(), c.size) << (c.value ? c.value : "default");
  }
  SMsgWriterV3 w(&conn, conn.outStream);
  // The last case unset the parameter, so tiling uses 1920x64. The 2560x100 region splits at x
  // 1930 and y 84, row by row, with the last column and row taking the remainder.
  std::span<const RgnRect> tiles = w.getRects(Region(Rect(10, 20, 2570, 120)));
  std::vector<Rect> got;
  for (const RgnRect& t : tiles)
    got.push_back(toRect(t));
  EXPECT_EQ(got, (std::vector<Rect>{Rect(10, 20, 1930, 84), Rect(1930, 20, 2570, 84),
                                    Rect(10, 84, 1930, 120), Rect(1930, 84, 2570, 120)}));
  // An empty region gives no tiles.
  EXPECT_EQ(w.getRects(Region()).size(), 0u);
}

TEST_F(Writer, ColourMapEntriesAreSixteenBit) {
  SMsgWriter& w = writerFor("RFB 004.001\n");
  ManagedColourMap cm(3);
  cm.setColour(1, Colour(0x80, 0xff, 0x00));
  cm.setColour(2, Colour(0x01, 0x02, 0x03));
  w.writeSetColourMapEntries(1, 2, cm);
  // Each 8-bit component fills both bytes of its 16-bit field: 0x80 becomes 0x80 0x80 and 0x01
  // becomes 1 1.
  EXPECT_EQ(io.take(),
            bytes({0x80, 19, 0, 1, 0, 0, 1, 0, 2, 0x80, 0x80, 0xff, 0xff, 0, 0, 1, 1, 2, 2, 3, 3}));
}

// Each order must let a rectangle be copied before another copy overwrites its source.
TEST_F(Writer, CopiesInAnOrderThatKeepsOverlapsRight) {
  SMsgWriter& w = writerFor("RFB 004.001\n");
  auto sources = [&](Point delta) {
    UpdateInfo ui;
    ui.copied = Region(Rect(0, 0, 10, 10));
    ui.copied.addRects(std::vector<Rect>{Rect(20, 0, 30, 10), Rect(0, 20, 10, 30)});
    ui.copyDelta = delta;
    Region sent;
    w.writeUpdateRects(ui, pb, pb, sent);
    std::string out = io.take();
    std::vector<Point> order;  // destinations, in the order written
    // Each copy message is 16 bytes with a four-byte header, so bytes 5 and 7 are the low bytes of
    // the destination's x and y.
    for (size_t i = 0; i + 16 <= out.size(); i += 16)
      order.emplace_back(uint8_t(out[i + 5]), uint8_t(out[i + 7]));
    return order;
  };
  // Down by 10: the bottom band first.
  EXPECT_EQ(sources(Point(0, 10)), (std::vector<Point>{Point(0, 20), Point(20, 0), Point(0, 0)}));
  // Left by 5: top to bottom, left to right.
  EXPECT_EQ(sources(Point(-5, 0)), (std::vector<Point>{Point(0, 0), Point(20, 0), Point(0, 20)}));
  // Right by 5: right to left within a band.
  EXPECT_EQ(sources(Point(5, 0)), (std::vector<Point>{Point(0, 20), Point(20, 0), Point(0, 0)}));
}

TEST_F(Writer, CloseAndSyncMessages) {
  SMsgWriter& w = writerFor("RFB 005.000\n");
  w.writeClose(ConnClose("No", "AuthDenied", 13));
  EXPECT_EQ(io.take(), bytes({0x80, 18,  0,   19,  2,   'N', 'o', 1,   0,   10,
                              'A',  'u', 't', 'h', 'D', 'e', 'n', 'i', 'e', 'd'}));
  w.writeClose(ConnClose("", "X", 7));
  EXPECT_EQ(io.take(), bytes({0x80, 7, 0, 19, 0, 1, 1, 1, 'X'}));
  // The 32-bit value goes out most significant byte first, followed by a zero byte for false.
  w.writeSync(0xCEEBA117, false);
  EXPECT_EQ(io.take(), bytes({0x80, 7, 0, 20, 0xce, 0xeb, 0xa1, 0x17, 0}));
}

TEST_F(Writer, Version3HasNoExtensionMessages) {
  SMsgWriter& w = writerFor("RFB 003.008\n");
  EXPECT_EQ(w.extensionMsgSpace("Ext"), 0);
  w.startExtensionMsg("Ext").writeU32(42);
  w.writeEnableExtension("Ext", true);
  w.writeClose(ConnClose("x", "y", 13));
  w.writeSync(1, true);
  w.writeBell();
  // Of the five calls only the bell reaches a version 3 wire, as the single byte 2.
  // extensionMsgSpace reports 0.
  EXPECT_EQ(io.take(), bytes({2}));
}

TEST_F(Writer, ServerInitAndCutText) {
  SMsgWriter& w = writerFor("RFB 003.008\n");
  conn.fbRect = Rect(0, 0, 640, 480);
  conn.name = "Desk";
  w.writeServerInit();
  std::string init = io.take();
  // Width 640 and height 480 go out as big-endian 16-bit values, 0x0280 and 0x01e0. The name
  // follows from byte 20 after a 32-bit length.
  EXPECT_EQ(init.substr(0, 4), bytes({2, 0x80, 1, 0xe0}));
  EXPECT_EQ(init.substr(20), bytes({0, 0, 0, 4}) + "Desk");
  // 3.8 clipboard text goes out in the code page.
  w.writeServerCutText(WireText{"é", 2});
  // The two-byte UTF-8 é goes out as the single byte 0xe9, with a length of 1.
  EXPECT_EQ(io.take(), bytes({3, 0, 0, 0, 0, 0, 0, 1, 0xe9}));
}

TEST_F(Writer, StatisticsCountEncodedRectangles) {
  plat::test::CollectDest log("writer-collect");
  // Routes SMsgWriter's log to the collecting destination. The empty parameter after the block
  // undoes this.
  plat::applyLogParameter("SMsgWriter:writer-collect:30");
  {
    // The connection exists only inside this block, and the expected statistics are read after the
    // block ends.
    testing::Recorder r;
    io::testing::HeldFeedIo fio;
    SConnection sc(&r);
    sc.accept(&fio);
    sc.sendVersion();
    fio.feed("RFB 004.001\n" + testing::framed(16, bytes({1})));
    // Handles the greeting and the framed message until processMsg reports no progress.
    while (sc.processMsg()) {
    }
    sc.currentEncoding = encodingZRLE;
    sc.supportsDesktopResize = true;
    SMsgWriter& w = *sc.sproto()->msgWriter();
    UpdateInfo ui;
    ui.changed = Region(Rect(0, 0, 10, 10));
    ui.copied = Region(Rect(20, 0, 30, 10));
    ui.copyDelta = Point(1, 0);
    Region sent;
    w.setDesktopSizePending();
    w.writeFramebufferUpdateStart();
    w.writeUpdateRects(ui, pb, pb, sent);
    w.writeFramebufferUpdateEnd();
  }
  plat::applyLogParameter("");
  std::vector<std::string> lines = log.takeTexts();
  // One update with one encoded rectangle and one copied rectangle, each of 100 pixels.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "framebuffer updates 1", "  ZRLE rects 1, bytes 12, pixels 100",
                       "  CopyRect rects 1, bytes 14, pixels 100",
                       "  raw bytes equivalent 112, compression ratio 9.33"}));
}

// Writes one cursor when an update starts.
struct CursorOnce : WriteSetCursorCallback {
  explicit CursorOnce(const Cursor& c) : cursor(c) {}
  void writeSetCursor(SMsgWriter& writer) override { writer.writeSetCursor(cursor, nullptr); }
  // A reference, so the cursor must outlive the callback.
  const Cursor& cursor;
};

// With both cursor encodings listed, each cursor keeps its own form: 0xff11 for the masked one,
// 0xfec6 for the alpha one. With only one listed, both cursors go out in that form.
TEST_F(Writer, CursorFormsFollowTheClientsEncodings) {
  // A 2x1 cursor with its hotspot at (1, 0): one visible pixel.
  CursorWithMask masked(PixelFormat::rgb888Native(), nullptr, Rect(-1, 0, 1, 1));
  masked.image.setPixel(Point(-1, 0), 0x00ff0000);
  masked.image.setPixel(Point(0, 0), 0x000000ff);
  masked.mask = {0x40};
  CursorWithAlpha alpha(PixelFormat::argb8888Native(), Rect(0, 0, 1, 1));
  alpha.image.setPixel(Point(0, 0), 0x80808080);

  struct Case {
    std::initializer_list<int32_t> encodings;
    const Cursor* cursor;
    int type;  // of the rectangle message
  } cases[] = {
      {{5, -314, -239}, &masked, 0xff11},
      {{5, -314, -239}, &alpha, 0xfec6},
      {{5, -314}, &masked, 0xfec6},
      {{5, -239}, &alpha, 0xff11},
  };
  for (const Case& c : cases) {
    testing::Recorder r;
    io::testing::HeldFeedIo fio;
    SConnection sc(&r);
    sc.accept(&fio);
    sc.sendVersion();
    // The encoding list: a count, then each encoding as four big-endian bytes.
    std::string list = bytes({0, 0, static_cast<int>(c.encodings.size())});
    for (int32_t e : c.encodings)
      list += bytes({e >> 24 & 0xff, e >> 16 & 0xff, e >> 8 & 0xff, e & 0xff});
    fio.feed("RFB 004.001\n" + testing::framed(16, bytes({1})) + testing::framed(2, list));
    while (sc.processMsg()) {
    }
    sc.pf = PixelFormat::rgb888Native();
    // Drops the handshake output, so out starts at the update.
    fio.take();
    SMsgWriter& w = *sc.sproto()->msgWriter();
    CursorOnce once(*c.cursor);
    w.setCursorCallback(&once);
    // A pending cursor alone makes an update needed. Starting the update writes the cursor and
    // clears that need.
    EXPECT_TRUE(w.needsUpdate());
    w.writeFramebufferUpdateStart();
    EXPECT_FALSE(w.needsUpdate());
    std::string out = fio.take();
    ASSERT_GT(out.size(), 8u);
    // Bytes 6 and 7 hold the type of the first rectangle message.
    EXPECT_EQ((uint8_t(out[6]) << 8) | uint8_t(out[7]), c.type);
    if (c.type == 0xff11 && c.cursor == &masked) {
      // Hotspot (1, 0), 2x1, two 32-bit pixels, one mask byte.
      EXPECT_EQ(out.substr(8), bytes({0, 1, 0, 0, 0, 2, 0, 1, 0, 0, 0xff, 0, 0xff, 0, 0, 0, 0x40}));
    }
    if (c.type == 0xfec6) {
      // Hotspot, size, then the pixels' encoding: Hextile, the client's lossless choice.
      EXPECT_EQ(out.substr(16, 4), bytes({0, 0, 0, 5}));
    }
  }
}

TEST_F(Writer, Version6CursorIsWrittenAtOnce) {
  connect("RFB 004.001\n");
  conn.losslessEncoding = encodingZRLE;
  rdr::MemOutStream wire;
  SMsgWriterV6 w(&conn, &wire);
  // 2x1 with the hotspot on its second pixel.
  CursorWithMask cursor(PixelFormat::rgb888Native(), nullptr, Rect(-1, 0, 1, 1));
  cursor.mask = {0xc0};
  CursorOnce once(cursor);
  w.setCursorCallback(&once);
  // A version 6 writer sends the cursor as soon as the callback is set, so no update is needed
  // afterwards.
  EXPECT_FALSE(w.needsUpdate());
  std::string out(reinterpret_cast<const char*>(wire.data()), wire.length());
  ASSERT_GT(out.size(), 2u);
  EXPECT_EQ(out.substr(2), bytes({0, 26, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0,  0,    0,
                                  0, 1,  0,    0,    0,    1,    0, 0, 0, 16, 0xab, 0xcd}));
}

TEST_F(Writer, Version6InitialisationAndRenegotiation) {
  connect("RFB 004.001\n");
  conn.name = "Desk";
  rdr::MemOutStream wire;
  SMsgWriterV6 w(&conn, &wire);
  // Returns each message without its first two bytes, which these tests leave unchecked.
  auto take = [&] {
    std::string s(reinterpret_cast<const char*>(wire.data()), wire.length());
    wire.clear();
    return s.substr(2);
  };
  w.writeServerInitSdp("v=0");
  EXPECT_EQ(take(), bytes({0, 16, 4}) + "Desk" + bytes({0, 0, 0, 0, 3}) + "v=0");
  w.writeReInit(true, false, "o");
  EXPECT_EQ(take(), bytes({0, 25, 1, 0, 0, 0, 1}) + "o");
  w.writeReInit(false, true, "a");
  EXPECT_EQ(take(), bytes({0, 25, 0, 1, 0, 0, 0, 1}) + "a");
  EXPECT_THROW(w.writeReInit(false, false, std::string(10241, 'x').c_str()), plat::Exception);
}

TEST_F(Writer, ImageBufferSizes) {
  SMsgWriter& w = writerFor("RFB 004.001\n");
  int count;
  w.getImageBuf(4, 10, 100000, &count);
  EXPECT_EQ(count, 4096);
  w.getImageBuf(4, 5000, 5000, &count);
  EXPECT_EQ(count, 5000);
  // The buffer already holds 5000 four-byte pixels, 20000 bytes, which is room for 10000 two-byte
  // pixels.
  w.getImageBuf(2, 1, 1, &count);  // it only grows
  EXPECT_EQ(count, 10000);
}

}  // namespace
}  // namespace rfb

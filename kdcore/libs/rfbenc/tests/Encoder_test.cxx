/*
 * Tests encoding names and numbers, the encoder registry, and Hextile's exact bytes on small
 * hand-drawn patterns. Raw and Hextile output in several client formats is also decoded by an
 * external Python checker and compared with the translated pixels. The registry test replaces and
 * removes an entry under one number and checks that an encoder created before removal still works.
 */
#include <rfb/Encoder.h>
#include <rfb/TransPixelBuffer.h>
#include <rfbenc/HextileEncoder.h>
#include <rfbenc/RawEncoder.h>
#include <rfbenc/StandardEncoders.h>

#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <plat/tests/Peer.h>
#include <rfbenc/tests/Checkers.h>
#include <rfbenc/tests/PayloadCallback.h>
#include <rfbenc/tests/ScreenContent.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using rdr::testing::bytes;

namespace rfb {
namespace {

using testing::PayloadCallback;

// Keeps the requested number, so getEncoding shows what was asked for.
std::unique_ptr<Encoder> dummyFactory(EncoderCallback* cb, int encoding) {
  return std::make_unique<RawEncoder>(cb, encoding);
}
// Ignores the number and reports 5, which tells which of two factories under one number ran.
std::unique_ptr<Encoder> otherFactory(EncoderCallback* cb, int) {
  return std::make_unique<HextileEncoder>(cb, 5);
}

// Name lookup ignores case ("zrle") but not a prefix ("ZRL"). Unknown numbers print as "[unknown
// encoding n]". With a second argument of 5, the list stops after its first entry and ends in
// "...".
TEST(EncodingNames, NamesAndNumbers) {
  EXPECT_STREQ(encodingName(16).c_str(), "ZRLE");
  EXPECT_STREQ(encodingName(-314).c_str(), "CursorWithAlpha");
  EXPECT_STREQ(encodingName(7).c_str(), "[unknown encoding 7]");
  EXPECT_EQ(encodingNum("zrle"), 16);
  EXPECT_EQ(encodingNum("cursorwithalphaold"), -311);
  EXPECT_EQ(encodingNum("ZRL"), -1);
  EXPECT_EQ(encodingNum("Nothing"), -1);
  const int list[] = {16, 5, 7};
  EXPECT_STREQ(encodingsToString(list).c_str(), "ZRLE(16) Hextile(5) [unknown encoding 7](7)");
  EXPECT_STREQ(encodingsToString(list, 5).c_str(), "ZRLE(16) ...");
  for (int n : {0, 2, 5, 6, 15, 16, 24})
    EXPECT_TRUE(encodingIsLossless(n)) << n;
  for (int n : {1, 21, 22, -239})
    EXPECT_FALSE(encodingIsLossless(n)) << n;
  EXPECT_TRUE(encodingIsJpeg(21));
  EXPECT_TRUE(encodingIsJpeg(22));
  EXPECT_FALSE(encodingIsJpeg(16));
}

// Registering the standard set twice still leaves seven numbers. Removing an unregistered number
// (1001) is accepted.
TEST(EncoderRegistry, RegisterReplaceRemove) {
  registerStandardEncoders();
  registerStandardEncoders();
  std::span<const int> all = Encoder::getEncodings();
  EXPECT_EQ(std::vector<int>(all.begin(), all.end()), (std::vector<int>{0, 5, 15, 16, 21, 22, 24}));

  PayloadCallback cb;
  Encoder::registerEncoder(1000, dummyFactory, true);
  Encoder::registerEncoder(1000, otherFactory, true);
  auto e = Encoder::createEncoder(1000, &cb);
  ASSERT_TRUE(e);
  // The second registration under 1000 replaced the first.
  EXPECT_EQ(e->getEncoding(), 5);  // the second factory
  Encoder::registerEncoder(1000, nullptr, false);
  Encoder::registerEncoder(1001, nullptr, false);
  EXPECT_FALSE(Encoder::isRegistered(1000));
  EXPECT_FALSE(Encoder::createEncoder(1000, &cb));
  all = Encoder::getEncodings();
  EXPECT_EQ(all.size(), 7u);

  // The encoder made before the removal still answers.
  EXPECT_EQ(e->getNumRects(Region()), 0);
  EXPECT_EQ(e->getNumRects(Region(Rect(0, 0, 10, 10))), 1);
}

// A 32 bpp buffer drawn with a pattern of characters, one per pixel: '.' background 0x11,
// '#' 0x22, and letters a-z as 0x100 + letter.
struct Art {
  // Each row needs at least w characters. A letter maps to 0x100 plus its character code, so 'a'
  // becomes 0x161.
  Art(int w, std::initializer_list<const char*> rows) {
    int h = static_cast<int>(rows.size());
    pb = std::make_unique<ManagedPixelBuffer>(PixelFormat::rgb888Native(), Rect(0, 0, w, h));
    int y = 0;
    for (const char* row : rows) {
      for (int x = 0; x < w; ++x)
        pb->setPixel(Point(x, y), row[x] == '.' ? 0x11 : row[x] == '#' ? 0x22 : 0x100 + row[x]);
      ++y;
    }
  }
  std::unique_ptr<ManagedPixelBuffer> pb;
};

// Hextile bytes without a rectangle header, from the pixels as they stand.
std::string hextile(const PixelBuffer& pb, const Rect& r) {
  PayloadCallback cb;
  HextileEncoder enc(&cb, encodingHextile);
  enc.encodeRect(r, cb.out, pb, pb);
  return rdr::testing::contents(cb.out);
}

// Four bytes in host order, as rgb888Native stores a pixel.
std::string px(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Flag 2 sends a background colour. A 32x16 rectangle is two 16x16 tiles, and the second tile,
// with the same background, is one zero byte.
TEST(Hextile, SinglePixelAndRepeatedSolidTiles) {
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 32, 16));
  pb.fillRect(pb.getRect(), 0x123456);
  EXPECT_EQ(hextile(pb, Rect(3, 3, 4, 4)), bytes({2}) + px(0x123456));
  // The second tile has the background of the first: one byte.
  EXPECT_EQ(hextile(pb, pb.getRect()), bytes({2}) + px(0x123456) + bytes({0}));
}

// Four tiles in row order, 16x16, 1x16, 16x1 and 1x1, each with its own solid colour.
TEST(Hextile, TilesOfA17x17RectangleInOrder) {
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 17, 17));
  pb.fillRect(Rect(0, 0, 16, 16), 1);
  pb.fillRect(Rect(16, 0, 17, 16), 2);
  pb.fillRect(Rect(0, 16, 16, 17), 3);
  pb.fillRect(Rect(16, 16, 17, 17), 4);
  EXPECT_EQ(hextile(pb, pb.getRect()),
            bytes({2}) + px(1) + bytes({2}) + px(2) + bytes({2}) + px(3) + bytes({2}) + px(4));
}

TEST(Hextile, TwoColoursAndTheLShape) {
  // '#' (10 pixels) is the background and '.' the foreground; one 2x3 subrect.
  Art art(4, {"####", "##..", "##..", "##.."});
  // Flags 2|4|8 are background, foreground and subrects. The subrect bytes are x<<4|y and
  // (w-1)<<4|(h-1): 0x21 is (2,1) and 0x12 is 2 wide and 3 high.
  EXPECT_EQ(hextile(*art.pb, art.pb->getRect()),
            bytes({2 | 4 | 8}) + px(0x22) + px(0x11) + bytes({1, 0x21, 0x12}));

  // The L at the top left: vertical-first (1x3) covers more than horizontal-first (2x1).
  Art tall(4, {"##..", "#...", "#..."});
  // '.' (8 pixels) is the background. The subrects are (0,0) 1x3 and (1,0) 1x1.
  EXPECT_EQ(hextile(*tall.pb, tall.pb->getRect()),
            bytes({2 | 4 | 8}) + px(0x11) + px(0x22) + bytes({2, 0x00, 0x02, 0x10, 0x00}));
  // Horizontal-first (3x2) covers more than vertical-first (1x3).
  Art wide(5, {"###..", "###..", "#...."});
  // '.' (8 of 15) is the background. The subrects are (0,0) 3x2 and (0,2) 1x1.
  EXPECT_EQ(hextile(*wide.pb, wide.pb->getRect()),
            bytes({2 | 4 | 8}) + px(0x11) + px(0x22) + bytes({2, 0x00, 0x21, 0x02, 0x00}));
}

TEST(Hextile, RawTilesResetTheRememberedColours) {
  // Tile 1: nine colours in the sample (every 7th pixel) make it raw. Tile 2: two colours,
  // whose background and foreground must be sent again.
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 32, 16));
  pb.fillRect(pb.getRect(), 0x11);
  for (int i = 0; i < 9; ++i)
    pb.setPixel(Point((i * 7) % 16, (i * 7) / 16), 0x100 + i);
  pb.setPixel(Point(20, 5), 0x22);
  std::string out = hextile(pb, pb.getRect());
  // A raw tile of 256 4-byte pixels, then the second tile: flags, two colours, count, and one
  // subrect.
  ASSERT_EQ(out.size(), 1 + 256 * 4 + 1 + 4 + 4 + 1 + 2u);
  EXPECT_EQ(out[0], 1);
  // The pixel at (20,5) sits at (4,5) within the second tile, hence 0x45 and 0 for 1x1.
  EXPECT_EQ(out.substr(1 + 256 * 4),
            bytes({2 | 4 | 8}) + px(0x11) + px(0x22) + bytes({1, 0x45, 0}));
}

// Out of 256 pixels, 128 are in colour 2, so subrects would be 1 + 128 * 2 bytes, above the 256
// raw bytes.
TEST(Hextile, SubrectsBeyondTheRawSizeGoRaw) {
  // A chequer board of two colours: 128 subrects of 2 bytes exceed 8 bpp's raw 256 bytes.
  ManagedPixelBuffer pb(PixelFormat::pal8(), Rect(0, 0, 32, 16));
  pb.fillRect(pb.getRect(), 1);
  for (int y = 0; y < 16; ++y)
    for (int x = (y & 1); x < 16; x += 2)
      pb.setPixel(Point(x, y), 2);
  pb.setPixel(Point(17, 1), 2);
  std::string out = hextile(pb, pb.getRect());
  ASSERT_EQ(out.size(), 1 + 256 + 1 + 1 + 1 + 1 + 2u);
  EXPECT_EQ(out[0], 1);
  // The second tile is background 1 with one 1x1 subrect of colour 2 at (1,1).
  EXPECT_EQ(out.substr(1 + 256), bytes({2 | 4 | 8, 1, 2, 1, 0x11, 0}));
}

struct ClientFormat {
  const char* name;
  PixelFormat pf;
};

// Client formats of each pixel size in both byte orders.
std::vector<ClientFormat> clientFormats() {
  // The arguments are bits per pixel, depth, big-endian, true colour, then the red, green and blue
  // maxima and shifts.
  return {
      {"rgb332", PixelFormat(8, 8, false, true, 7, 7, 3, 5, 2, 0)},
      {"rgb565le", PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0)},
      {"rgb565be", PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0)},
      {"rgb888le", PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0)},
      {"bgr888be", PixelFormat(32, 24, true, true, 255, 255, 255, 0, 8, 16)},
  };
}

// Raw and Hextile output of desktop and photo content, in every client format and over
// rectangles of awkward sizes, decodes to the translated pixels with an independent decoder.
TEST(Encoders, DecodeWithIndependentDecoder) {
  ManagedPixelBuffer desktop(PixelFormat::rgb888Native(), Rect(0, 0, 300, 200));
  testing::fillDesktop(desktop, 7);
  ManagedPixelBuffer photo(PixelFormat::rgb888Native(), Rect(0, 0, 300, 200));
  testing::fillPhoto(photo, 9);
  // The rectangles cover the whole buffer, one pixel, spans across 16-pixel tile edges, and the
  // bottom-right corner.
  const Rect rects[] = {Rect(0, 0, 300, 200), Rect(5, 7, 6, 8), Rect(13, 17, 62, 50),
                        Rect(100, 40, 117, 57), Rect(290, 190, 300, 200)};

  std::ostringstream cases;
  std::vector<std::string> expected, labels;
  for (const ClientFormat& f : clientFormats()) {
    for (const ManagedPixelBuffer* src : {&desktop, &photo}) {
      TransPixelBuffer trans;
      trans.setSource(src);
      trans.setPf(f.pf);
      for (const Rect& r : rects) {
        for (int encoding : {encodingRaw, encodingHextile}) {
          PayloadCallback cb;
          auto enc = Encoder::createEncoder(encoding, &cb);
          // Registration may not have happened yet, depending on which tests ran first.
          if (!enc) {
            registerStandardEncoders();
            enc = Encoder::createEncoder(encoding, &cb);
          }
          ASSERT_TRUE(enc->writeRect(r, trans, *src));
          ASSERT_EQ(cb.rects, std::vector<Rect>{r});
          std::vector<uint8_t> pixels(r.area() * f.pf.bpp / 8);
          trans.getImage(pixels.data(), r);
          // Each case line holds the encoding, bytes per pixel, width, height and the hex payload.
          // The expected line is the translated pixels in the client format.
          cases << encoding << ' ' << f.pf.bpp / 8 << ' ' << r.width() << ' ' << r.height() << ' '
                << plat::test::hex(rdr::testing::contents(cb.out)) << '\n';
          expected.push_back(plat::test::hex(
              std::string(reinterpret_cast<const char*>(pixels.data()), pixels.size())));
          labels.push_back(std::string(f.name) + (src == &desktop ? " desktop " : " photo ") +
                           encodingName(encoding).c_str());
        }
      }
    }
  }
  testing::expectDecoded(cases.str(), expected, labels);
}

}  // namespace
}  // namespace rfb

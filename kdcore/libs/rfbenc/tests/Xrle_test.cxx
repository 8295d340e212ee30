#include <rfb/TransPixelBuffer.h>
#include <rfbenc/StandardEncoders.h>
#include <rfbenc/TRLEEncoder.h>
#include <rfbenc/XrleTileCoder.h>
#include <rfbenc/ZRLEEncoder.h>

#include <rdr/testing/Bytes.h>

#include <plat/tests/Peer.h>
#include <rfb/tests/TestHelpers.h>
#include <rfbenc/tests/Checkers.h>
#include <rfbenc/tests/PayloadCallback.h>
#include <rfbenc/tests/ScreenContent.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using rdr::testing::bytes;

namespace rfb {
namespace {

using testing::expectDecoded;
using testing::PayloadCallback;
using testing::setParam;

// Three-byte pixels as the tiles carry them for rgb888 little-endian.
std::string c3(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 3);
}

std::string trle(const PixelBuffer& pb, const Rect& r) {
  PayloadCallback cb;
  TRLEEncoder enc(&cb, encodingTRLE);
  enc.encodeRect(r, cb.out, pb, pb);
  return rdr::testing::contents(cb.out);
}

std::string tiles(const PixelBuffer& pb, const Rect& r, int tileSize) {
  PayloadCallback cb;
  XrleTileCoder coder(&cb, nullptr, {.tileSize = tileSize});
  coder.encodeRect(r, cb.out, pb);
  return rdr::testing::contents(cb.out);
}

TEST(XrleTiles, SolidTilesAndPaletteReuse) {
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 32, 16));
  pb.fillRect(pb.getRect(), 0x123456);
  EXPECT_EQ(trle(pb, Rect(0, 0, 16, 16)), bytes({1}) + c3(0x123456));
  EXPECT_EQ(trle(pb, pb.getRect()), bytes({1}) + c3(0x123456) + bytes({127}));

  // 17x17: four tiles; the three after the first reuse its one-colour palette when they can.
  ManagedPixelBuffer odd(PixelFormat::rgb888Native(), Rect(0, 0, 17, 17));
  odd.fillRect(odd.getRect(), 5);
  odd.fillRect(Rect(16, 0, 17, 16), 6);
  EXPECT_EQ(trle(odd, odd.getRect()),
            bytes({1}) + c3(5) + bytes({1}) + c3(6) + bytes({1}) + c3(5) + bytes({127}));

  // Two colours: the second tile reuses the first tile's palette with packed (127) and
  // run-length (129) indices; the next rectangle starts without a palette.
  ManagedPixelBuffer two(PixelFormat::rgb888Native(), Rect(0, 0, 48, 16));
  two.fillRect(two.getRect(), 1);
  for (int x = 0; x < 16; x += 2)
    two.fillRect(Rect(x, 0, x + 1, 16), 2);  // columns: packed
  two.fillRect(Rect(16, 0, 32, 16), 2);
  two.fillRect(Rect(16, 8, 32, 16), 1);  // halves: two runs
  two.fillRect(Rect(32, 0, 48, 16), 2);  // one colour of the reused palette
  std::string first = bytes({2}) + c3(2) + c3(1);
  for (int y = 0; y < 16; ++y)
    first += bytes({0x55, 0x55});
  // The third tile's one colour needs 0 bits, not the reused palette's 1: solid.
  EXPECT_EQ(trle(two, two.getRect()),
            first + bytes({129, 0x80, 127, 0x81, 127}) + bytes({1}) + c3(2));
}

TEST(XrleTiles, RunLengthsAndPackedPalettes) {
  // 256 pixels, 255 pixels and one: plain run-length, lengths 255 0, 254 and 0.
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 64, 8));
  pb.fillRect(pb.getRect(), 0xa);
  pb.fillRect(Rect(0, 4, 64, 8), 0xb);
  pb.fillRect(Rect(0, 4, 63, 8), 0xb);
  pb.fillRect(Rect(0, 7, 64, 8), 0xb);
  pb.setPixel(Point(63, 7), 0xc);
  // Run 1: 4 rows of 0xa = 256; then 0xb for 255 pixels; then 0xc.
  EXPECT_EQ(tiles(pb, pb.getRect(), 64), bytes({128}) + c3(0xa) + bytes({255, 0}) + c3(0xb) +
                                             bytes({254}) + c3(0xc) + bytes({0}));

  // Packed indices per palette size: 2 colours 1 bit, 3 colours 2 bits, 16 colours 4 bits,
  // each row padded; 17 colours are not packed.
  struct Case {
    int colours;
    int bits;
  };
  for (Case c : {Case{2, 1}, Case{3, 2}, Case{16, 4}, Case{17, 0}}) {
    ManagedPixelBuffer t(PixelFormat::rgb888Native(), Rect(0, 0, 3, 16));
    for (int i = 0; i < 48; ++i)
      t.setPixel(Point(i % 3, i / 3), 0x100 + (i % c.colours));
    std::string out = tiles(t, t.getRect(), 16);
    if (!c.bits) {
      EXPECT_GE(static_cast<uint8_t>(out[0]), 128) << c.colours;
      continue;
    }
    ASSERT_EQ(out[0], c.colours);
    const size_t palette = 1 + 3 * c.colours;
    ASSERT_EQ(out.size(), palette + 16 * ((3 * c.bits + 7) / 8)) << c.colours;
    const uint8_t row0 = out[palette];
    const int idx0 = row0 >> (8 - c.bits), idx1 = (row0 >> (8 - 2 * c.bits)) & ((1 << c.bits) - 1);
    EXPECT_EQ(idx0, 0);
    EXPECT_EQ(idx1, 1 % c.colours);
  }
}

TEST(XrleTiles, PaletteOverflowAndCPixels) {
  // 127 colours in runs of 2, twice, with colour 126 last or first. Last: the palette holds
  // exactly 127 colours and palette run-length is cheapest. First: the repeated runs after the
  // palette filled count as overflow and the runs go plain.
  for (bool last : {true, false}) {
    ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 64, 8));
    int i = 0;
    auto run = [&](uint32_t colour, int n) {
      for (int k = 0; k < n; ++k, ++i)
        pb.setPixel(Point(i % 64, i / 64), 0x1000 + colour);
    };
    if (!last) run(126, 8);
    for (int pass = 0; pass < 2; ++pass)
      for (int c = 0; c < 126; ++c)
        run(c, 2);
    if (last) run(126, 8);
    EXPECT_EQ(static_cast<uint8_t>(tiles(pb, pb.getRect(), 64)[0]), last ? 128 + 127 : 128);
  }

  // Compressed pixels of 32-bit formats: which bytes of the stored pixel are sent.
  struct Case {
    PixelFormat pf;
    std::string cpixel;  // of the stored bytes 01 02 03 04
  };
  const Case cases[] = {
      {PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0), bytes({1, 2, 3})},
      {PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8), bytes({1, 2, 3})},
      {PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0), bytes({2, 3, 4})},
      {PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8), bytes({2, 3, 4})},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255), bytes({1, 2, 3, 4})},
  };
  for (const Case& c : cases) {
    ManagedPixelBuffer one(c.pf, Rect(0, 0, 1, 1));
    const uint8_t stored[] = {1, 2, 3, 4};
    uint32_t v;
    memcpy(&v, stored, 4);
    one.setPixel(Point(0, 0), v);
    EXPECT_EQ(tiles(one, one.getRect(), 64), bytes({1}) + c.cpixel);
  }
}

TEST(XrleFilter, VectorAndByteWiseFormsAgree) {
  PayloadCallback cb;
  XrleTileCoder coder(&cb, nullptr, {.filterMode = true});
  std::mt19937 rng(5);
  const PixelFormat formats[] = {PixelFormat::rgb888Native(), PixelFormat::rgb565(),
                                 PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)};
  for (const PixelFormat& pf : formats) {
    const XrleTileCoder::FilterLayout layout = XrleTileCoder::filterLayout(pf);
    for (int i = 0; i < 200; ++i) {
      const int w = 1 + rng() % 64, h = 1 + rng() % 64;
      std::vector<uint8_t> tile(size_t(w) * h * layout.bytesPerPixel);
      // Smooth data with noise, so that every filter gets chosen now and then.
      const int noise = 1 + i % 40;
      for (size_t j = 0; j < tile.size(); ++j)
        tile[j] = static_cast<uint8_t>((j % 7) * (i % 5) + (j / 97) + rng() % noise);
      std::vector<uint8_t> scalar = tile, vector = tile;
      const uint8_t fs = coder.filterTile(scalar.data(), w, h, layout, false);
      std::vector<uint8_t> scalarOut(coder.filteredTile(), coder.filteredTile() + tile.size());
      const uint8_t fv = coder.filterTile(vector.data(), w, h, layout, true);
      std::vector<uint8_t> vectorOut(coder.filteredTile(), coder.filteredTile() + tile.size());
      ASSERT_EQ(fs, fv) << w << "x" << h;
      ASSERT_EQ(scalarOut, vectorOut) << w << "x" << h << " filter " << int(fs);
    }
  }
  // 8-bit pixels: filter 0, the pixels unchanged.
  ManagedPixelBuffer pal(PixelFormat::pal8(), Rect(0, 0, 2, 1));
  pal.setPixel(Point(0, 0), 7);
  pal.setPixel(Point(1, 0), 7);
  XrleTileCoder c8(&cb, nullptr, {.filterMode = true});
  rdr::MemOutStream out;
  c8.encodeRect(pal.getRect(), out, pal);
  EXPECT_EQ(rdr::testing::contents(out), bytes({0, 0, 7, 7}));
}

struct ClientFormat {
  const char* name;
  PixelFormat pf;
  const char* layout;  // the decoder's pixel description
};

std::vector<ClientFormat> clientFormats() {
  return {
      {"rgb332", PixelFormat(8, 8, false, true, 7, 7, 3, 5, 2, 0), "1"},
      {"rgb565le", PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0), "2"},
      {"rgb565be", PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0), "2"},
      {"rgb888le", PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0), "4:f:2.1.0"},
      {"bgr888be", PixelFormat(32, 24, true, true, 255, 255, 255, 0, 8, 16), "4:l:3.2.1"},
      {"rgb888le-high", PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8), "4:l:3.2.1"},
      {"rgb101010", PixelFormat(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0), "4::-"},
  };
}

// ZRLE, ZRLE2 and TRLE of desktop and photo content in every client format, over rectangles of
// awkward sizes, decode to the translated pixels; the ZRLE and ZRLE2 rectangles of one encoder
// form one stream each, and version 3 adds the length.
TEST(XrleEncoders, DecodeWithIndependentDecoder) {
  registerStandardEncoders();
  ManagedPixelBuffer desktop(PixelFormat::rgb888Native(), Rect(0, 0, 300, 200));
  testing::fillDesktop(desktop, 7);
  ManagedPixelBuffer photo(PixelFormat::rgb888Native(), Rect(0, 0, 300, 200));
  testing::fillPhoto(photo, 9);
  const Rect rects[] = {Rect(0, 0, 300, 200), Rect(5, 7, 6, 8), Rect(13, 17, 62, 50),
                        Rect(100, 40, 197, 157), Rect(290, 190, 300, 200)};

  std::ostringstream cases;
  std::vector<std::string> expected, labels;
  for (int major : {3, 4}) {
    for (const ClientFormat& f : clientFormats()) {
      for (int encoding : {encodingTRLE, encodingZRLE, encodingZRLE2}) {
        PayloadCallback cb(major);
        auto enc = Encoder::createEncoder(encoding, &cb);
        cases << "RESET\n";
        for (const ManagedPixelBuffer* src : {&desktop, &photo}) {
          TransPixelBuffer trans;
          trans.setSource(src);
          trans.setPf(f.pf);
          for (const Rect& r : rects) {
            cb.out.clear();
            ASSERT_TRUE(enc->writeRect(r, trans, *src));
            std::string pixels(r.area() * f.pf.bpp / 8, '\0');
            trans.getImage(pixels.data(), r);
            cases << encoding << ' ' << f.layout << ' ' << r.width() << ' ' << r.height() << ' '
                  << (major == 3 && encoding != encodingTRLE ? "-3 " : "")
                  << plat::test::hex(rdr::testing::contents(cb.out)) << '\n';
            expected.push_back(plat::test::hex(pixels));
            labels.push_back(std::string(f.name) + (src == &desktop ? " desktop " : " photo ") +
                             encodingName(encoding).c_str() + " v" + std::to_string(major));
          }
        }
      }
    }
  }
  expectDecoded(cases.str(), expected, labels);
}

// The first rectangle's bytes begin with a zlib header and later ones do not; a version 4
// rectangle ends with the sync flush's empty stored block.
TEST(ZRLE, StreamShape) {
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 100, 100));
  testing::fillDesktop(pb, 3);
  PayloadCallback cb;
  ZRLEEncoder enc(&cb, encodingZRLE);
  enc.writeRect(Rect(0, 0, 50, 50), pb, pb);
  std::string first = rdr::testing::contents(cb.out);
  EXPECT_EQ(first.substr(0, 1), bytes({0x78}));
  EXPECT_EQ(first.substr(first.size() - 4), bytes({0, 0, 0xff, 0xff}));
  cb.out.clear();
  enc.writeRect(Rect(50, 50, 100, 100), pb, pb);
  std::string second = rdr::testing::contents(cb.out);
  EXPECT_NE(second.substr(0, 1), bytes({0x78}));
  EXPECT_EQ(second.substr(second.size() - 4), bytes({0, 0, 0xff, 0xff}));
}

// A budget of one and a half rows of tiles sends the first row; the rest of the update becomes
// placeholders; the next update still decodes in the client's one zlib stream.
TEST(ZRLE, MiniUpdatesCutAtRowsAndTiles) {
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 256, 256));
  testing::fillPhoto(pb, 4);
  const Rect big(0, 0, 256, 256);
  // What one row of photo tiles costs.
  PayloadCallback probe;
  ZRLEEncoder sizer(&probe, encodingZRLE);
  sizer.writeRect(Rect(0, 0, 256, 64), pb, pb);
  const int rowBytes = probe.out.length();

  setParam("MiniUpdates", "1");
  setParam("MiniUpdateSize", std::to_string(rowBytes * 3 / 2).c_str());
  PayloadCallback cb;
  ZRLEEncoder enc(&cb, encodingZRLE);
  std::ostringstream cases;
  std::vector<std::string> expected, labels;
  auto expect = [&](const Rect& r, const std::string& payload, const char* label) {
    std::string pixels(r.area() * 4, '\0');
    pb.getImage(pixels.data(), r);
    cases << "16 4:f:2.1.0 " << r.width() << ' ' << r.height() << ' ' << plat::test::hex(payload)
          << '\n';
    expected.push_back(plat::test::hex(pixels));
    labels.push_back(label);
  };

  Region region(big);
  region.unite(Rect(0, 300, 10, 310));
  Region sent = region;
  EXPECT_FALSE(enc.writeRects(Region(big), pb, pb, sent));
  EXPECT_EQ(cb.rects, std::vector<Rect>{Rect(0, 0, 256, 64)});
  EXPECT_EQ(sent, Region(Rect(0, 0, 256, 64)).united(Region(Rect(0, 300, 10, 310))));
  expect(cb.rects[0], rdr::testing::contents(cb.out), "first row");

  // A later update continues the stream after the cut.
  setParam("MiniUpdates", nullptr);
  cb.out.clear();
  cb.rects.clear();
  Region all(big);
  EXPECT_TRUE(enc.writeRects(all, pb, pb, all));
  expect(big, rdr::testing::contents(cb.out), "after the cut");

  // Half a row: the first row is cut at a tile.
  setParam("MiniUpdates", "1");
  setParam("MiniUpdateSize", std::to_string(rowBytes / 2).c_str());
  cb.out.clear();
  cb.rects.clear();
  Region half(big);
  EXPECT_FALSE(enc.writeRects(Region(big), pb, pb, half));
  ASSERT_EQ(cb.rects.size(), 1u);
  EXPECT_EQ(cb.rects[0].y2, 64);
  EXPECT_LT(cb.rects[0].x2, 256);
  EXPECT_EQ(cb.rects[0].x2 % 64, 0);
  expect(cb.rects[0], rdr::testing::contents(cb.out), "part of the first row");

  // Smaller than one tile: nothing fits.
  setParam("MiniUpdateSize", "50");
  Region none(big);
  EXPECT_THROW(enc.writeRects(Region(big), pb, pb, none), plat::Exception);
  setParam("MiniUpdates", nullptr);
  setParam("MiniUpdateSize", nullptr);
  expectDecoded(cases.str(), expected, labels);
}

// With the automatic level, 32-bit pixels compress at -3 and 16-bit ones at 7; switching starts
// a new frame.
TEST(ZRLE2, LevelFollowsThePixelSize) {
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 64, 64));
  testing::fillDesktop(pb, 2);
  TransPixelBuffer small;
  small.setSource(&pb);
  small.setPf(PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0));
  PayloadCallback cb;
  ZRLE2Encoder enc(&cb, encodingZRLE2);
  EXPECT_EQ(enc.getCurrentLevel(), -3);
  enc.writeRect(pb.getRect(), pb, pb);
  EXPECT_EQ(enc.getCurrentLevel(), -3);
  const int firstLength = cb.out.length();
  enc.writeRect(pb.getRect(), small, pb);
  EXPECT_EQ(enc.getCurrentLevel(), 7);
  // The new frame's magic number follows the end of the first frame.
  const std::string all = rdr::testing::contents(cb.out);
  EXPECT_EQ(all.substr(0, 4), bytes({0x28, 0xb5, 0x2f, 0xfd}));
  EXPECT_NE(all.find(bytes({0x28, 0xb5, 0x2f, 0xfd}), firstLength), std::string::npos);
}

}  // namespace
}  // namespace rfb

/*
 * Tests the pixel format description: reading and writing its 16-byte wire form, validity rules,
 * equality, conversion to native byte order, parsing short names, the text form, and the
 * conversion of pixels to and from colours, with and without a colour map. The closing test covers
 * nearest-colour lookup, bounds and copying for a colour map.
 */
#include <rfb/ColourMap.h>
#include <rfb/PixelFormat.h>

#include <gtest/gtest.h>

#include <string>

using rfb::Colour;
using rfb::PixelFormat;

namespace {

std::string text(const PixelFormat& pf) {
  // The buffer must start empty because print appends to whatever it already holds.
  char buf[PixelFormat::printBufferSize] = "";
  pf.print(buf);
  return buf;
}

PixelFormat fromWire(std::initializer_list<uint8_t> bytes) {
  // Bytes left unspecified stay 0 in the 16-byte wire form.
  uint8_t w[16] = {};
  std::copy(bytes.begin(), bytes.end(), w);
  PixelFormat pf;
  pf.readFrom(w);
  return pf;
}

}  // namespace

TEST(PixelFormat, WireFormDropsPaddingTakenForAlpha) {
  // Classic RFB: three zero padding bytes.
  PixelFormat classic = fromWire({32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
  EXPECT_EQ(classic.alphaMax, 0);
  EXPECT_EQ(classic.alphaShift, 0);
  EXPECT_TRUE(classic.equal(PixelFormat::rgb888()));

  PixelFormat withAlpha = fromWire({32, 32, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 24, 0, 255});
  EXPECT_TRUE(withAlpha.equal(PixelFormat::argb8888()));
  // The same bytes with depth 24: the alpha fields were padding.
  PixelFormat depth24 = fromWire({32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 24, 0, 255});
  EXPECT_EQ(depth24.alphaMax, 0);
  EXPECT_EQ(depth24.alphaShift, 0);
  // A shift without a max is dropped too.
  PixelFormat strayShift = fromWire({32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 24, 0, 0});
  EXPECT_EQ(strayShift.alphaShift, 0);
  // Flags: any non-zero value reads as true and is written as 1.
  PixelFormat flags = fromWire({16, 16, 7, 9, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0});
  EXPECT_TRUE(flags.bigEndian && flags.trueColour);
  uint8_t out[16];
  flags.writeTo(out);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 1);
  PixelFormat back;
  back.readFrom(out);
  EXPECT_TRUE(back.equal(flags));
}

TEST(PixelFormat, Validity) {
  struct Case {
    PixelFormat pf;
    bool valid;
  } cases[] = {
      {PixelFormat(8, 8, false, false, 0, 0, 0, 0, 0, 0), true},
      {PixelFormat(16, 9, false, false, 0, 0, 0, 0, 0, 0), false},
      {PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0), true},
      {PixelFormat(40, 24, false, true, 255, 255, 255, 16, 8, 0), false},
      {PixelFormat(32, 24, false, true, 255, 255, 255, 25, 8, 0), false},
      {PixelFormat(32, 0, false, true, 255, 255, 255, 16, 8, 0), false},
      {PixelFormat(16, 24, false, true, 255, 255, 255, 16, 8, 0), false},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 25, 255), false},
      {PixelFormat::argb8888(), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.pf.isValid(), c.valid) << text(c.pf);
}

TEST(PixelFormat, Equality) {
  PixelFormat a(8, 8, false, true, 7, 7, 3, 0, 3, 6), b = a;
  b.bigEndian = true;
  EXPECT_TRUE(a.equal(b));  // byte order means nothing at 8 bpp
  PixelFormat c(8, 8, false, false, 1, 2, 3, 4, 5, 6), d(8, 8, false, false, 7, 7, 7, 0, 0, 0);
  EXPECT_TRUE(c.equal(d));  // colour maps: the fields are not compared
  PixelFormat e = PixelFormat::rgb565(), f = e;
  f.bigEndian = true;
  // At 16 bpp byte order makes formats differ, and so does the alpha shift.
  EXPECT_FALSE(e.equal(f));
  f = e;
  f.alphaShift = 3;
  EXPECT_FALSE(e.equal(f));
}

TEST(PixelFormat, MakeNativeEndian) {
  PixelFormat be(32, 24, true, true, 255, 255, 255, 16, 8, 0);
  // Each 8-bit channel moves to 24 minus its shift: 16 becomes 8, 8 becomes 16, and 0 becomes 24.
  ASSERT_TRUE(be.makeNativeEndian());
  EXPECT_FALSE(be.bigEndian);
  EXPECT_EQ(be.redShift, 8);
  EXPECT_EQ(be.greenShift, 16);
  EXPECT_EQ(be.blueShift, 24);

  PixelFormat be565 = PixelFormat::rgb565();
  be565.bigEndian = true;
  // RGB565 cannot be rewritten this way: the call returns false and the format stays big-endian.
  EXPECT_FALSE(be565.makeNativeEndian());
  EXPECT_TRUE(be565.bigEndian);

  // Bytes of a big-endian pixel read the same as those of its native twin.
  PixelFormat beA(32, 32, true, true, 255, 255, 255, 16, 8, 0, 24, 255), le = beA;
  ASSERT_TRUE(le.makeNativeEndian());
  Colour c(10, 20, 30, 40);
  EXPECT_EQ(beA.pixelFromColour(c, nullptr), le.pixelFromColour(c, nullptr));
}

TEST(PixelFormat, Parse) {
  PixelFormat pf = PixelFormat::rgb555();
  // Names are case-insensitive; "bgr233" gives the default PixelFormat.
  ASSERT_TRUE(pf.parse("RGB565"));
  EXPECT_TRUE(pf.equal(PixelFormat::rgb565())) << text(pf);

  pf = PixelFormat::rgb555();
  ASSERT_TRUE(pf.parse("bgr233"));
  EXPECT_TRUE(pf.equal(PixelFormat())) << text(pf);

  pf = PixelFormat::rgb555();
  ASSERT_TRUE(pf.parse("rgb888"));
  EXPECT_TRUE(pf.equal(PixelFormat::rgb888())) << text(pf);

  pf = PixelFormat::rgb555();
  ASSERT_TRUE(pf.parse("pal8"));
  EXPECT_TRUE(pf.equal(PixelFormat::pal8()));
  // A space may follow "pal", and the digit sets the depth.
  ASSERT_TRUE(pf.parse("Pal 3"));
  EXPECT_EQ(pf.depth, 3);

  for (const char* bad :
       {"pal9", "pal0", "pal", "rgb0xx", "rgb5650", "rgb56", "xyz565", "", "rgb56a"}) {
    pf = PixelFormat::rgb555();
    EXPECT_FALSE(pf.parse(bad)) << bad;
  }
  pf = PixelFormat::rgb555();
  EXPECT_FALSE(pf.parse("pal9"));
  EXPECT_FALSE(pf.trueColour);  // written before any check
}

TEST(PixelFormat, TextForm) {
  struct Case {
    PixelFormat pf;
    const char* text;
  } cases[] = {
      {PixelFormat(), "depth 8 (8 bpp) bgr233"},
      {PixelFormat::rgb888(), "depth 24 (32 bpp) little-endian rgb888"},
      {PixelFormat::bgr888(), "depth 24 (32 bpp) little-endian bgr888"},
      {PixelFormat::rgb565(), "depth 16 (16 bpp) little-endian rgb565"},
      {PixelFormat::rgb555(), "depth 15 (16 bpp) little-endian rgb555"},
      {PixelFormat::argb8888(), "depth 32 (32 bpp) little-endian argb8888"},
      {PixelFormat::abgr8888Native(), "depth 32 (32 bpp) little-endian abgr8888"},
      {PixelFormat::pal8(), "depth 8 (8 bpp) colour-map"},
      {PixelFormat(32, 32, true, true, 255, 255, 255, 24, 16, 8, 0, 255),
       "depth 32 (32 bpp) big-endian rgba8888"},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0),
       "depth 32 (32 bpp) little-endian rgb max 255,255,255 shift 16,8,0"},
      {PixelFormat(32, 24, false, true, 255, 255, 255, 0, 16, 8, 24, 255),
       "depth 24 (32 bpp) little-endian rgb max 255,255,255 shift 0,16,8 alpha max 255 shift 24"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.pf), c.text);

  // Appends to what the buffer holds, and never past its size.
  char buf[PixelFormat::printBufferSize] = "pf: ";
  PixelFormat::rgb565().print(buf);
  EXPECT_STREQ(buf, "pf: depth 16 (16 bpp) little-endian rgb565");
  PixelFormat wide(32, 32, true, true, 65535, 65535, 65535, 200, 201, 202, 203, 65535);
  std::string filler(100, 'x');
  std::snprintf(buf, sizeof buf, "%s", filler.c_str());
  // Printing after 100 filler characters stops one short of the buffer size, leaving room for the
  // terminator.
  wide.print(buf);
  EXPECT_EQ(std::string(buf).size(), PixelFormat::printBufferSize - 1u);
}

TEST(PixelFormat, PixelsAndColours) {
  EXPECT_EQ(PixelFormat::rgb565().pixelFromRGB(Colour(255, 255, 255), nullptr), 0xffffu);
  // Red 255 scales to 31 and is shifted by 11, giving 0xf800; in the big-endian format the value
  // reads as 0x00f8.
  EXPECT_EQ(PixelFormat::rgb565().pixelFromRGB(Colour(255, 0, 0), nullptr), 0xf800u);
  PixelFormat be565 = PixelFormat::rgb565();
  be565.bigEndian = true;
  EXPECT_EQ(be565.pixelFromRGB(Colour(255, 0, 0), nullptr), 0x00f8u);
  EXPECT_EQ(be565.rgbFromPixel(0x00f8, nullptr), Colour(255, 0, 0, 255));
  // Without a colour map, a colour-map format gives pixel 0 and reads as opaque black.
  EXPECT_EQ(PixelFormat::pal8().pixelFromRGB(Colour(1, 2, 3), nullptr), 0u);
  EXPECT_EQ(PixelFormat::pal8().rgbFromPixel(5, nullptr), Colour(0, 0, 0, 255));

  rfb::ManagedColourMap cm(4);
  cm.setColour(2, Colour(200, 100, 0));
  // (190, 90, 10) is nearest to the entry at index 2.
  EXPECT_EQ(PixelFormat::pal8().pixelFromRGB(Colour(190, 90, 10), &cm), 2u);
  EXPECT_EQ(PixelFormat::pal8().rgbFromPixel(2, &cm), Colour(200, 100, 0, 255));

  // Channel scaling both ways, and alpha: kept at max 255, opaque without, rescaled otherwise.
  EXPECT_EQ(PixelFormat::rgb565().rgbFromPixel(0x8410, nullptr), Colour(132, 130, 132, 255));
  EXPECT_EQ(PixelFormat::argb8888().rgbFromPixel(0x80102030, nullptr), Colour(16, 32, 48, 128));
  PixelFormat a4(16, 16, false, true, 15, 15, 15, 8, 4, 0, 12, 15);
  EXPECT_EQ(a4.rgbFromPixel(0x8000, nullptr).a, (8 * 255 + 7) / 15);
  // Alpha 136 scales to 136 * 15 / 255 = 8, at shift 12, and red 15 at shift 8, giving 0x8f00.
  EXPECT_EQ(a4.pixelFromColour(Colour(255, 0, 0, 136), nullptr), 0x8f00u);
  // A format without alpha drops the colour's alpha.
  EXPECT_EQ(PixelFormat::rgb888().pixelFromColour(Colour(1, 2, 3, 4), nullptr), 0x010203u);
  // Shifts beyond the pixel (from a peer, never validated) give 0 rather than undefined shifts.
  PixelFormat wild(32, 24, false, true, 255, 255, 255, 40, 8, 0);
  EXPECT_EQ(wild.rgbFromPixel(0xffffffff, nullptr).r, 0);
  EXPECT_EQ(wild.pixelFromRGB(Colour(255, 0, 0), nullptr), 0u);
}

TEST(ColourMap, LookupCopyAndBounds) {
  rfb::ManagedColourMap cm(6);
  cm.setColour(3, Colour(10, 0, 0));
  cm.setColour(5, Colour(30, 0, 0));
  for (int i : {0, 1, 2, 4})
    cm.setColour(i, Colour(255, 255, 255));
  EXPECT_EQ(cm.lookup(Colour(20, 0, 0)), 3);  // equidistant: the lower index
  // An empty map gives index 0.
  EXPECT_EQ(rfb::ManagedColourMap().lookup(Colour(1, 2, 3)), 0);

  Colour c(1, 2, 3, 77);
  cm.getColour(6, c);
  EXPECT_EQ(c, Colour(1, 2, 3, 77));  // out of range: unchanged
  cm.getColour(3, c);
  EXPECT_EQ(c, Colour(10, 0, 0, 77));  // alpha left as the caller set it
  cm.setColour(-1, Colour());
  cm.setColour(99, Colour());

  rfb::ManagedColourMap small(2);
  // copyFrom returns the source's 6 entries, yet small keeps its size of 2, holding the first two
  // entries.
  EXPECT_EQ(small.copyFrom(cm), 6);
  Colour s;
  small.getColour(1, s);
  EXPECT_EQ(s, Colour(255, 255, 255));
  EXPECT_EQ(small.size(), 2);
}

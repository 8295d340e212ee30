/*
 * Tests loading of named images by display scale, and PNG decoding. Scale sets ppmm at priority
 * 100 for one scope. NamedImageLoader then picks, and if needed scales, a variant, and a
 * ManagedPixelBuffer built from it shows the size delivered. The PngFile tests decode built-in
 * resources of every colour type, truncated data, and an interlaced image made in memory.
 */
#include <kdutil/PngFile.h>

#include <os/BuiltinResource.h>
#include <plat/BaseParameters.h>
#include <rfb/ManagedPixelBuffer.h>

#include <gtest/gtest.h>

#include "WritePng.h"

#include <string>
#include <vector>

namespace kdutil {
namespace {

using rfb::Point;

class Scale {
 public:
  // Priority 100 overrides lower settings, and the destructor unsets the value at that same
  // priority.
  explicit Scale(int s) { plat::params::ppmm.setFromString(std::to_string(s).c_str(), 100); }
  ~Scale() { plat::params::ppmm.unset(100, false); }
};

// Loads a named image at the display scale into a buffer of the delivered size.
Point deliveredSize(const char* name, int scale, Point size = Point()) {
  Scale s(scale);
  NamedImageLoader loader(name, size, true);
  rfb::ManagedPixelBuffer pb(&loader);
  return pb.getRect().br();
}

TEST(NamedImage, VariantsByDisplayScale) {
  struct Case {
    const char* name;
    int scale;
    Point size;
  } cases[] = {
      {"logo", 4, {250, 250}},
      {"LOGO", 6, {375, 375}},  // scaled up from the plain one
      {"statusInfo", 4, {48, 48}},
      {"statusInfo", 8, {96, 96}},
      {"nb_confirm_check", 4, {59, 60}},  // halves rounded half up
      {"odd", 4, {16, 16}},
      {"spinnerblack07", 8, {96, 96}},
      {"stopRecord", 6, {48, 48}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(deliveredSize(c.name, c.scale), c.size) << c.name;
  // An explicit size request is delivered exactly.
  EXPECT_EQ(deliveredSize("statusInfo", 4, Point(30, 30)), Point(30, 30));
}

TEST(NamedImage, Failures) {
  Scale s(8);
  try {
    // At scale 8, the two variants of "odd" disagree in size, which is refused, though at scale 4
    // "odd" loads.
    NamedImageLoader("odd", Point(), true);
    FAIL();
  } catch (NamedImageBadSize& e) {
    EXPECT_STREQ(e.str(), "Badly sized image 'odd': @2x/@1x images differ");
  }
  try {
    // A requested size makes the loader name the image "sized20x20", and the error reports that
    // name.
    NamedImageLoader("sized", Point(20, 20), true);
    FAIL();
  } catch (NamedImageBadSize& e) {
    EXPECT_STREQ(e.str(), "Badly sized image 'sized20x20'");
  }
  try {
    NamedImageLoader("nothing", Point(), true);
    FAIL();
  } catch (NamedImageNotFound& e) {
    EXPECT_STREQ(e.str(), "Bad image name 'nothing'");
    EXPECT_STREQ(e.typeName(), "NamedImageNotFound");
  }
}

std::vector<uint8_t> resource(const char* name) {
  os::BuiltinResource r = os::findBuiltinResource(name);
  return std::vector<uint8_t>(r.data, r.data + r.size);
}

uint32_t firstPixel(PngFile& png) {
  rfb::ManagedPixelBuffer pb(&png);
  return pb.getPixel(Point(0, 0));
}

TEST(PngFile, ColourTypes) {
  struct Case {
    const char* file;
    bool alpha;
    uint32_t corner;
  } cases[] = {
      {"downArrow_2x.png", true, 0x00ffffff},      // palette with tRNS: a clear white corner
      {"screenRecord_2x.png", false, 0x00ffffff},  // palette without: fourth byte 0
      {"stopRecord_2x.png", false, 0x00ffffff},    // grey
      {"spinnerblack00.png", true, 0x00000000},    // grey with alpha
      {"nb_elevate.png", false, 0x00ffffff},       // RGB
      {"logo.png", true, 0x00000000},              // RGBA
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = resource(c.file);
    PngFile png(bytes.data(), static_cast<int>(bytes.size()), false, c.file);
    EXPECT_EQ(png.getPf().hasAlpha(), c.alpha) << c.file;
    EXPECT_EQ(firstPixel(png), c.corner) << c.file;
  }
}

TEST(PngFile, TruncatedData) {
  std::vector<uint8_t> bytes = resource("logo.png");
  // The data is cut after 20 bytes, inside the header, and at half the file, inside the image
  // data; each cut must throw a PngException that names the source.
  for (size_t keep : {size_t{20}, bytes.size() / 2}) {
    try {
      PngFile png(bytes.data(), static_cast<int>(keep), false, "cut");
      // Reading a pixel is inside the try, so an error raised either by the constructor or while
      // decoding is caught.
      firstPixel(png);
      FAIL() << keep;
    } catch (PngException& e) {
      EXPECT_NE(std::string(e.str()).find("Bad PNG data"), std::string::npos) << e.str();
      EXPECT_NE(std::string(e.str()).find("cut"), std::string::npos);
    }
  }
}

// An interlaced 9x7 RGB image of distinct pixels.
std::vector<uint8_t> interlacedPng() {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30), 7});
  return testing::encodePng(9, 7, rgb, true);
}

TEST(PngFile, InterlacedImagesAreDeinterlaced) {
  std::vector<uint8_t> bytes = interlacedPng();
  PngFile png(bytes.data(), static_cast<int>(bytes.size()), false, "interlaced");
  rfb::ManagedPixelBuffer pb(&png);
  for (int y = 0; y < 7; y++)
    for (int x = 0; x < 9; x++)
      ASSERT_EQ(pb.getPixel(Point(x, y)), uint32_t(x * 20 << 16 | y * 30 << 8 | 7))
          << x << "," << y;
}

}  // namespace
}  // namespace kdutil

/*
 * Exercises the pixel buffer classes: resizing and format changes of a managed buffer, size
 * limits, handing its storage from one buffer to another, reading images, and windows onto another
 * buffer in parent or own coordinates. It also covers single-colour and blankable buffers, and
 * fills and puts clipped to the buffer. Helpers fill buffers with position-derived values and
 * snapshot them row by row for comparison.
 */
#include <rfb/BlankablePixelBuffer.h>
#include <rfb/ColourMap.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelRows.h>
#include <rfb/SolidPixelBuffer.h>
#include <rfb/SubPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;

namespace {

// Fills every pixel with a value derived from its position.
void fillPattern(ManagedPixelBuffer& pb, uint32_t seed = 0) {
  // The value is kept to 24 bits so that it fits every format used here.
  for (int y = pb.getRect().y1; y < pb.getRect().y2; ++y)
    for (int x = pb.getRect().x1; x < pb.getRect().x2; ++x)
      pb.setPixel(Point(x, y), (seed + x * 131 + y * 7919) & 0xffffff);
}

std::vector<uint32_t> snapshot(const ManagedPixelBuffer& pb) {
  std::vector<uint32_t> v;
  for (int y = pb.getRect().y1; y < pb.getRect().y2; ++y)
    for (int x = pb.getRect().x1; x < pb.getRect().x2; ++x)
      v.push_back(pb.getPixel(Point(x, y)));
  return v;
}

}  // namespace

TEST(PixelBuffer, ManagedSizeFormatAndPreserve) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(10, 20, 30, 40));
  // The stride is in pixels: this rect spans x 10..29, so it is 20 wide.
  EXPECT_EQ(pb.getStride(), 20);
  fillPattern(pb);
  auto before = snapshot(pb);
  pb.setSize(20, 20);  // same size: kept
  EXPECT_EQ(snapshot(pb), before);
  PixelFormat same = PixelFormat::rgb888();
  pb.setPf(same);
  EXPECT_EQ(snapshot(pb), before);

  pb.preserveOnResize = true;
  // The overlap keeps its coordinates: (19, 39) was snapshot index (19 - 10) + (39 - 20) * 20 = 9
  // + 19 * 20, and rows 40..49 are new and cleared.
  pb.setSize(10, 30);
  EXPECT_EQ(pb.getRect(), Rect(10, 20, 20, 50));
  EXPECT_EQ(pb.getPixel(Point(19, 39)), before[9 + 19 * 20]);
  EXPECT_EQ(pb.getPixel(Point(15, 45)), 0u);  // new area cleared
  pb.preserveOnResize = false;
  // Without preserveOnResize a resize clears the contents.
  pb.setSize(12, 12);
  EXPECT_EQ(pb.getPixel(Point(10, 20)), 0u);

  // A 0x0 size frees the storage, and an empty rect gives a null pointer.
  pb.setSize(0, 0);
  EXPECT_EQ(pb.capacity(), 0u);
  EXPECT_EQ(pb.getPixelsR(Rect(10, 20, 10, 20), nullptr), nullptr);

  // 8 bpp formats that differ only in byte order are equal: the pixels stay.
  ManagedPixelBuffer p8(PixelFormat::rgb222(), Rect(0, 0, 4, 4));
  p8.fillRect(p8.getRect(), 0x15);
  PixelFormat be = PixelFormat::rgb222();
  be.bigEndian = true;
  p8.setPf(be);
  EXPECT_EQ(p8.getPixel(Point(3, 3)), 0x15u);
  // A format with a different size per pixel clears the pixels.
  p8.setPf(PixelFormat::rgb565());
  EXPECT_EQ(p8.getPixel(Point(3, 3)), 0u);
}

TEST(PixelBuffer, SizesFromOutsideAreChecked) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 2, 2));
  pb.fillRect(pb.getRect(), 7);
  // Each refused resize throws and leaves both the size and the pixels as they were.
  EXPECT_THROW(pb.setSize(65535, 65535), plat::Exception);  // 17 GB
  EXPECT_THROW(pb.setSize(-1, 5), plat::Exception);
  EXPECT_THROW(pb.setSize(70000, 1), plat::Exception);
  EXPECT_EQ(pb.getRect(), Rect(0, 0, 2, 2));  // unchanged after the refusal
  EXPECT_EQ(pb.getPixel(Point(1, 1)), 7u);
  EXPECT_THROW(ManagedPixelBuffer(PixelFormat::rgb888(), Rect(0, 0, 40000, 40000)),
               plat::Exception);
  EXPECT_EQ(rfb::checkedImageBytes(1920, 1080, 4), 1920u * 1080u * 4u);
}

TEST(PixelBuffer, ReleaseAndAdoptData) {
  ManagedPixelBuffer a(PixelFormat::rgb565(), Rect(5, 5, 9, 8));
  fillPattern(a);
  auto pixels = snapshot(a);
  size_t cap = a.capacity();
  // releaseData hands over the storage and leaves an empty rect at the old origin (5, 5).
  std::unique_ptr<uint8_t[]> mem = a.releaseData();
  EXPECT_EQ(a.getRect(), Rect(5, 5, 5, 5));
  EXPECT_EQ(a.capacity(), 0u);
  ManagedPixelBuffer b(PixelFormat::rgb565(), Rect());
  // The adopted storage with its capacity restores the same pixels at the same rect.
  b.setRectAndData(Rect(5, 5, 9, 8), std::move(mem), cap);
  EXPECT_EQ(snapshot(b), pixels);
}

TEST(PixelBuffer, GetImageAndWindows) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 8, 6));
  fillPattern(pb);
  std::vector<uint32_t> out(3 * 2);
  pb.getImage(out.data(), Rect(2, 1, 5, 3));  // stride 0: packed at the rect's width
  // out[4] is row 1, column 1 of the packed 3-wide image, which is buffer pixel (2 + 1, 1 + 1).
  EXPECT_EQ(out[4], pb.getPixel(Point(3, 2)));

  // A writable window with its own origin, clipped to the parent.
  rfb::FullFramePixelBuffer win(pb, Rect(6, 4, 12, 9));
  EXPECT_EQ(win.getRect(), Rect(0, 0, 2, 2));
  win.fillRect(Rect(0, 0, 5, 5), 0xabcdef);
  EXPECT_EQ(pb.getPixel(Point(7, 5)), 0xabcdefu);
  EXPECT_NE(pb.getPixel(Point(5, 5)), 0xabcdefu);

  rfb::SubPixelBuffer sub(pb, Rect(4, 2, 20, 20), true);
  EXPECT_EQ(sub.getRect(), Rect(0, 0, 4, 4));
  int stride;
  // With true the window uses its own coordinates: (1, 1) maps to parent (5, 3), and the stride
  // returned is the parent's 8.
  const uint8_t* p = sub.getPixelsR(Rect(1, 1, 2, 2), &stride);
  EXPECT_EQ(p, pb.getPixelsR(Rect(5, 3, 6, 4), nullptr));
  EXPECT_EQ(stride, 8);
  EXPECT_EQ(sub.getPixelsR(Rect(1, 1, 1, 2), nullptr), nullptr);
  rfb::SubPixelBuffer abs(pb, Rect(4, 2, 6, 6), false);
  EXPECT_EQ(abs.getRect(), Rect(4, 2, 6, 6));
}

TEST(PixelBuffer, SolidAndBlankable) {
  rfb::SolidPixelBuffer solid(PixelFormat::rgb565(), Rect(0, 0, 100, 100));
  solid.setPixel(0x1234);
  int stride;
  // Any rect returns the same small block of the repeated pixel, 2 pixels per row; small + 2*2 is
  // the first pixel of that block's second row.
  const uint8_t* big = solid.getPixelsR(Rect(0, 0, 10, 10), &stride);
  const uint8_t* small = solid.getPixelsR(Rect(3, 3, 5, 4), &stride);
  EXPECT_EQ(big, small);
  EXPECT_EQ(stride, 2);
  EXPECT_EQ(rfb::readPixel(small + 2 * 2, 2), 0x1234u);
  rfb::SolidPixelBuffer solid24(PixelFormat(24, 24, false, true, 255, 255, 255, 16, 8, 0),
                                Rect(0, 0, 4, 4));
  solid24.setPixel(0x123456);
  const uint8_t* p24 = solid24.getPixelsR(Rect(0, 0, 2, 1), nullptr);
  // At 24 bpp little-endian, pixel 1 takes bytes 3..5, lowest byte first: 0x56 at 3 and 0x12 at 5.
  EXPECT_EQ(p24[3], 0x56);
  EXPECT_EQ(p24[5], 0x12);

  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 16, 16));
  fillPattern(pb, 1);
  rfb::BlankablePixelBuffer blank(&pb);
  // With nothing blanked, pointers pass straight through to the wrapped buffer.
  EXPECT_EQ(blank.getPixelsR(Rect(2, 2, 5, 5), &stride), pb.getPixelsR(Rect(2, 2, 5, 5), nullptr));
  blank.blank = rfb::Region(Rect(4, 4, 8, 8));
  // Inside the blank region a zero block with a 2-pixel stride is returned; inside + 4*3 is its
  // fourth 32-bit pixel.
  const uint8_t* inside = blank.getPixelsR(Rect(5, 5, 7, 7), &stride);
  EXPECT_EQ(stride, 2);
  EXPECT_EQ(rfb::readPixel(inside + 4 * 3, 4), 0u);
  std::vector<uint32_t> img(6 * 6);
  // getImage zeroes only the part inside the blank region, (4,4) to (8,8), and copies the rest
  // from pb.
  blank.getImage(img.data(), Rect(2, 2, 8, 8));
  for (int y = 2; y < 8; ++y)
    for (int x = 2; x < 8; ++x) {
      uint32_t expect = (x >= 4 && y >= 4) ? 0 : pb.getPixel(Point(x, y));
      EXPECT_EQ(img[(y - 2) * 6 + x - 2], expect) << x << "," << y;
    }
}

TEST(PixelBuffer, FillPutAndClip) {
  for (int bpp : {8, 16, 24, 32}) {
    PixelFormat pf(bpp, std::min(bpp, 24), false, true, 255, 255, 255, 16, 8, 0);
    if (bpp == 8) pf = PixelFormat::rgb222();
    if (bpp == 16) pf = PixelFormat::rgb565();
    ManagedPixelBuffer pb(pf, Rect(0, 0, 10, 10));
    uint32_t mask = bpp == 32 ? 0xffffffff : (1u << bpp) - 1;
    // The rect is clipped to x 0..2 and y 0..1, so (2, 1) is filled and (3, 1) is not.
    pb.fillRect(Rect(-5, -5, 3, 2), 0xa1b2c3d4 & mask);
    EXPECT_EQ(pb.getPixel(Point(2, 1)), 0xa1b2c3d4 & mask);
    EXPECT_EQ(pb.getPixel(Point(3, 1)), 0u);
    pb.fillRect(Rect(20, 20, 30, 30), 1);  // entirely outside: nothing

    // Caller memory stays aligned with the rect's own top-left when the rect is clipped.
    int bytes = bpp / 8;
    std::vector<uint8_t> src(4 * 4 * bytes);
    for (size_t i = 0; i < src.size(); ++i)
      src[i] = static_cast<uint8_t>(i + 1);
    // The 4x4 source rect is clipped to x 8..9 and y 0..2; pixel (9, 0) is source column 1, row 1,
    // at offset (1*4 + 1) * bytes.
    pb.putPixels(Rect(8, -1, 12, 3), src.data());
    uint32_t expect = rfb::readPixel(src.data() + (1 * 4 + 1) * bytes, bytes);
    EXPECT_EQ(pb.getPixel(Point(9, 0)), expect) << bpp;
  }
}

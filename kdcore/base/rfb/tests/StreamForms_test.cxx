// Wire and stream forms of pixel formats, points and regions.
#include <rfb/PixelFormat.h>
#include <rfb/Region.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using rdr::testing::contents;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;
using rfb::Region;

namespace {

std::string written(const Region& r) {
  rdr::MemOutStream os;
  r.write(os);
  return contents(os);
}

Region readAll(const std::string& bytes) {
  rdr::MemInStream is(bytes.data(), static_cast<int>(bytes.size()));
  Region r;
  int progress = -1;
  r.read(is, progress);
  EXPECT_EQ(progress, -1);
  return r;
}

// A region of n separate 1x1 boxes on a diagonal-free grid.
Region speckles(int n) {
  std::vector<Rect> rects;
  for (int i = 0; i < n; ++i) {
    int x = (i % 256) * 2, y = (i / 256) * 2;
    rects.push_back(Rect(x, y, x + 1, y + 1));
  }
  return Region::fromRects(rects);
}

std::string be16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += static_cast<char>(v >> 8 & 0xff), s += static_cast<char>(v & 0xff);
  return s;
}

}  // namespace

TEST(StreamForms, PixelFormatAndPoint) {
  rdr::MemOutStream os;
  PixelFormat::argb8888().write(os);
  PixelFormat be565 = PixelFormat::rgb565();
  be565.bigEndian = true;
  be565.write(os);
  Point(-5, 70000).write(os);
  std::string b = contents(os);
  ASSERT_EQ(b.size(), 16u + 16u + 8u);
  EXPECT_EQ(b.substr(0, 16),
            std::string("\x20\x20\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x18\x00\xff", 16));
  rdr::MemInStream is(b.data(), static_cast<int>(b.size()));
  PixelFormat a, c;
  a.read(is);
  c.read(is);
  Point p;
  p.read(is);
  EXPECT_TRUE(a.equal(PixelFormat::argb8888()));
  EXPECT_TRUE(c.equal(be565));
  EXPECT_EQ(p, Point(-5, 70000));
}

TEST(StreamForms, RegionRoundTrips) {
  EXPECT_EQ(written(Region()), be16({0, 0, 0, 0, 0}));
  EXPECT_EQ(written(Region(Rect(-3, 4, 10, 20))), be16({1, 0xfffd, 4, 10, 20}));
  Region two(Rect(0, 0, 10, 10));
  two.unite(Rect(20, 5, 30, 8));
  std::string b = written(two);
  EXPECT_EQ(b.size(), 2u + 8u + 4u * 8u);  // the second box cuts the first into three bands
  EXPECT_EQ(readAll(b), two);
  // count 0 or 1 with empty extents reads as empty
  EXPECT_TRUE(readAll(be16({0, 3, 3, 3, 8})).isEmpty());
  EXPECT_TRUE(readAll(be16({1, 3, 3, 3, 8})).isEmpty());
  EXPECT_EQ(readAll(be16({1, 3, 3, 4, 8})), Region(Rect(3, 3, 4, 8)));

  std::mt19937 rng(5);
  for (int round = 0; round < 50; ++round) {
    Region r;
    for (int i = 0; i < 10; ++i) {
      int x = static_cast<int>(rng() % 2000) - 1000, y = static_cast<int>(rng() % 2000) - 1000;
      r.unite(Rect(x, y, x + 1 + rng() % 300, y + 1 + rng() % 300));
    }
    EXPECT_EQ(readAll(written(r)), r);
  }
}

TEST(StreamForms, RegionReadOneByteAtATime) {
  Region a(Rect(0, 0, 10, 10));
  a.unite(Rect(20, 5, 30, 8)).unite(Rect(-7, 40, 3, 41));
  Region b(Rect(1, 2, 3, 4));
  std::string all = written(a) + written(b) + written(Region()) + written(a);
  rdr::testing::FeedInStream is;
  std::vector<Region> got;
  Region r;
  int progress = -1;
  for (char ch : all) {
    is.feed(std::string(1, ch));
    for (;;) {
      try {
        r.read(is, progress);
      } catch (const rdr::BlockException&) {
        break;
      }
      got.push_back(r);
    }
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  EXPECT_TRUE(got[2].isEmpty());
  EXPECT_EQ(got[3], a);
}

// Boxes come from another process: anything but a banded, matching region is refused.
TEST(StreamForms, RegionReadRejectsBadBoxes) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong extents", be16({2, 0, 0, 50, 10, 0, 0, 10, 10, 20, 0, 30, 10})},
      {"overlapping boxes", be16({2, 0, 0, 30, 10, 0, 0, 20, 10, 10, 0, 30, 10})},
      {"unsorted bands", be16({2, 0, 0, 10, 20, 0, 10, 10, 20, 0, 0, 10, 10})},
      {"overlapping bands", be16({2, 0, 0, 10, 20, 0, 0, 10, 15, 0, 5, 10, 20})},
      {"empty box", be16({2, 0, 0, 10, 10, 0, 0, 0, 10, 0, 0, 10, 10})},
      {"band heights differ", be16({2, 0, 0, 30, 10, 0, 0, 10, 5, 20, 0, 30, 10})},
  };
  for (const Case& c : cases) {
    rdr::MemInStream is(c.bytes.data(), static_cast<int>(c.bytes.size()));
    Region r(Rect(1, 1, 2, 2));
    int progress = -1;
    EXPECT_THROW(r.read(is, progress), plat::Exception) << c.what;
    EXPECT_TRUE(r.isEmpty()) << c.what;
    EXPECT_EQ(progress, -1);
    r.unite(Rect(0, 0, 5, 5));  // the region stays usable
    EXPECT_EQ(r.numRects(), 1);
  }
  // A good region after a refused one reads normally.
  std::string good = be16({2, 0, 0, 30, 10, 0, 0, 10, 10, 20, 0, 30, 10});
  EXPECT_EQ(readAll(good), Region(Rect(0, 0, 10, 10)).unite(Rect(20, 0, 30, 10)));
}

// The count is 16 bits: a region of more boxes is sent as a coarser one that covers it, never as
// a wrapped count followed by every box.
TEST(StreamForms, HugeRegionIsWrittenCovered) {
  Region r = speckles(70000);
  ASSERT_GT(r.numRects(), Region::maxStreamRects);
  std::string b = written(r);
  Region back = readAll(b);
  size_t count = static_cast<uint8_t>(b[0]) << 8 | static_cast<uint8_t>(b[1]);
  EXPECT_EQ(b.size(), 10u + (count >= 2 ? 8u * count : 0u));
  EXPECT_LE(back.numRects(), Region::maxStreamRects);
  EXPECT_TRUE(r.subtracted(back).isEmpty());        // every pixel still covered
  EXPECT_EQ(back.extents(), Rect(0, 0, 512, 576));  // rows 0 to 547, out to the 32-pixel grid

  Region ok = speckles(65535);
  EXPECT_EQ(ok.numRects(), 65535);
  EXPECT_EQ(readAll(written(ok)), ok);
}

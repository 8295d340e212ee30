#include <svr/agent/MirrorDriver.h>

#include <plat/Exception.h>
#include <rfb/Region.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace svr {
namespace {

// A change buffer as the driver writes it: little-endian counts, delta and rectangles.
std::vector<uint8_t> changeBuffer(uint32_t changed, uint32_t copies, rfb::Point delta,
                                  const std::vector<rfb::Rect>& rects) {
  std::vector<uint8_t> b;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; i++)
      b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(changed);
  put(copies);
  put(static_cast<uint32_t>(delta.x));
  put(static_cast<uint32_t>(delta.y));
  for (const rfb::Rect& r : rects) {
    put(static_cast<uint32_t>(r.x1));
    put(static_cast<uint32_t>(r.y1));
    put(static_cast<uint32_t>(r.x2));
    put(static_cast<uint32_t>(r.y2));
  }
  return b;
}

// Counts (2 changed, 1 copy): the copy destination at offset 16, the changed ones at 32 and 48.
TEST(MirrorChanges, CopiesComeFirstThenChanges) {
  std::vector<uint8_t> b =
      changeBuffer(2, 1, {-5, 7}, {{10, 10, 20, 20}, {0, 0, 4, 4}, {-3, 100, 300, 200}});
  MirrorChanges c = parseMirrorChanges(b.data(), static_cast<int>(b.size()));
  EXPECT_EQ(c.copyDelta, rfb::Point(-5, 7));
  EXPECT_EQ(c.copies, (std::vector<rfb::Rect>{{10, 10, 20, 20}}));
  EXPECT_EQ(c.changes, (std::vector<rfb::Rect>{{0, 0, 4, 4}, {-3, 100, 300, 200}}));
}

// The counts must fit the size the driver answered and the 4096-byte buffer before any
// rectangle is read.
TEST(MirrorChanges, CountsAreCheckedFirst) {
  std::vector<rfb::Rect> full(255, rfb::Rect(0, 0, 1, 1));
  std::vector<uint8_t> fits = changeBuffer(200, 55, {}, full);
  ASSERT_EQ(fits.size(), 4096u);
  EXPECT_EQ(parseMirrorChanges(fits.data(), 4096).changes.size(), 200u);

  std::vector<uint8_t> big(8192);
  struct Case {
    const char* name;
    uint32_t changed, copies;
    int size;
  };
  const Case refused[] = {
      {"one rectangle more than answered", 2, 1, 16 + 2 * 16},
      {"more than the buffer holds", 256, 0, 8192},
      {"an answer beyond the buffer", 0, 0, 4097},
      {"counts wrapping to a small sum", 0xFFFFFFFF, 1, 16},
      {"counts wrapping in bytes", 0x10000000, 0, 16},
      {"no header", 0, 0, 15},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> header = changeBuffer(c.changed, c.copies, {}, {});
    std::memcpy(big.data(), header.data(), header.size());
    EXPECT_THROW(parseMirrorChanges(big.data(), c.size), plat::Exception);
  }
}

TEST(MirrorChanges, UpdateOnTheScreen) {
  const rfb::Rect screen(0, 0, 640, 480);
  // Rectangles are relative to where the driver is attached.
  MirrorChanges c;
  c.changes = {{0, 0, 10, 10}};
  rfb::UpdateInfo u = mirrorChangesToUpdate(c, {100, 50}, screen);
  EXPECT_EQ(u.changed, rfb::Region(rfb::Rect(100, 50, 110, 60)));

  // A copy whose source lies partly left of the screen: that part is sent as changed.
  c = MirrorChanges();
  c.copyDelta = {40, 0};
  c.copies = {{0, 0, 100, 50}};
  u = mirrorChangesToUpdate(c, {}, screen);
  EXPECT_EQ(u.copied, rfb::Region(rfb::Rect(40, 0, 100, 50)));
  EXPECT_EQ(u.copyDelta, rfb::Point(40, 0));
  EXPECT_EQ(u.changed, rfb::Region(rfb::Rect(0, 0, 40, 50)));

  // Clipped to the screen; a copy with nothing left loses its delta.
  c.copyDelta = {-1000, 0};
  c.changes = {{600, 400, 900, 900}};
  u = mirrorChangesToUpdate(c, {}, screen);
  EXPECT_TRUE(u.copied.isEmpty());
  EXPECT_EQ(u.copyDelta, rfb::Point());
  EXPECT_EQ(
      u.changed,
      rfb::Region(rfb::Rect(0, 0, 100, 50)).united(rfb::Region(rfb::Rect(600, 400, 640, 480))));

  // Extreme values neither overflow nor escape the screen.
  c.copyDelta = {INT32_MIN, INT32_MAX};
  c.copies = {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
  c.changes = {{INT32_MAX, 0, INT32_MIN, 5}};
  u = mirrorChangesToUpdate(c, {INT32_MAX, INT32_MIN}, screen);
  EXPECT_TRUE(u.copied.isEmpty());
}

}  // namespace
}  // namespace svr

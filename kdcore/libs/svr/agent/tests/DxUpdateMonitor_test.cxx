/*
 * Tests how DxRotation maps between an output's texture and the desktop, how dxFrameFormat picks a
 * pixel format, and how DxUpdateMonitor turns frames from a scripted duplication into desktop
 * updates. MonitorTest adds one output to a FakeDuplicationFactory and builds a black destination
 * buffer covering exactly that output's desktop rectangle. It then queues frames with pushFrame,
 * reads back the monitor's UpdateInfo, and checks the destination buffer's pixels. Further tests
 * cover move rects becoming one copy, frames without a new image, timeouts, and the exceptions
 * (with their messages) thrown when the output or the duplication disagree with what the monitor
 * expects.
 */
#include <svr/agent/DxUpdateMonitor.h>

#include <svr/agent/tests/FakeDuplication.h>

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/Region.h>

#include <gtest/gtest.h>

namespace svr {
namespace {

using testing::FakeDuplicationFactory;
using testing::FakeFrame;

// The origin is the desktop corner that texture (0, 0) lands on. With 90 degrees it is the
// top-right corner (400, 50), with 180 the bottom-right and with 270 the bottom-left. r counts
// quarter turns, and an unspecified rotation behaves like the identity.
TEST(DxRotation, OriginsAndExactRoundTrips) {
  const rfb::Rect coords(100, 50, 400, 250);
  struct {
    int rotation, r;
    rfb::Point origin;
  } table[] = {{duplRotationUnspecified, 0, {100, 50}},
               {duplRotationIdentity, 0, {100, 50}},
               {duplRotation90, 1, {400, 50}},
               {duplRotation180, 2, {400, 250}},
               {duplRotation270, 3, {100, 250}}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.rotation);
    DxRotation rot(row.rotation, coords);
    EXPECT_EQ(rot.r, row.r);
    EXPECT_EQ(rfb::Point(rot.ox, rot.oy), row.origin);
    // Odd quarter turns swap width and height, so the 300x200 desktop rectangle has a 200x300
    // texture, and the whole texture must land exactly on coords.
    bool turned = row.r % 2 == 1;
    rfb::Rect texture(0, 0, turned ? 200 : 300, turned ? 300 : 200);
    EXPECT_EQ(rot.toDesktop(texture), coords);
    // An arbitrary off-centre rectangle checks that toTexture undoes toDesktop for every rotation,
    // not only for the full-size case.
    rfb::Rect t(7, 11, 29, 83);
    EXPECT_EQ(rot.toTexture(rot.toDesktop(t)), t);
  }
  // A dirty rectangle (x1, y1, x2, y2) of a 90-degree output lies at
  // (right - y2, top + x1, right - y1, top + x2) on the desktop.
  EXPECT_EQ(DxRotation(duplRotation90, coords).toDesktop(rfb::Rect(10, 20, 30, 60)),
            rfb::Rect(400 - 60, 50 + 10, 400 - 20, 50 + 30));
}

TEST(DxRotation, FrameFormats) {
  rfb::PixelFormat bgrx = dxFrameFormat(duplFormatBgrx, 0);
  EXPECT_EQ(bgrx.redShift, 16);
  EXPECT_EQ(bgrx.blueShift, 0);
  // A format it does not know is read as DxBadFormat says; 1 swaps red and blue.
  EXPECT_TRUE(dxFrameFormat(duplFormatBgrx, 1).equal(bgrx));
  // With format 0, which it does not know, the second argument decides the layout.
  rfb::PixelFormat rgbx = dxFrameFormat(0, 1);
  EXPECT_EQ(rgbx.redShift, 0);
  EXPECT_EQ(rgbx.blueShift, 16);
  // With 2, each channel has 10 bits: red maxes at 1023 and sits at shift 22, with depth 30.
  rfb::PixelFormat deep = dxFrameFormat(0, 2);
  EXPECT_EQ(deep.depth, 30);
  EXPECT_EQ(deep.redMax, 1023);
  EXPECT_EQ(deep.redShift, 22);
  // A second argument outside the tested cases falls back to the BGRX layout.
  EXPECT_TRUE(dxFrameFormat(0, 7).equal(bgrx));
}

class MonitorTest : public ::testing::Test {
 protected:
  // Tests that loop replace factory before calling this, so the output gets index 0, the index
  // that frame() always pushes to. The buffer's rectangle is coords itself, so desktop coordinates
  // address it directly.
  std::unique_ptr<DxUpdateMonitor> make(const rfb::Rect& coords, int rotation) {
    size_t i = factory->addOutput("A", coords, rotation);
    dest = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::rgb888Native(), coords);
    dest->fillRect(coords, 0);
    return std::make_unique<DxUpdateMonitor>(dest.get(), factory->duplicate(0, unsigned(i)));
  }
  // The frame is queued before getUpdate, so the 1000 ms wait returns at once; a false return
  // fails the test and leaves u empty.
  rfb::UpdateInfo frame(DxUpdateMonitor& m, FakeFrame f) {
    factory->pushFrame(0, std::move(f));
    rfb::UpdateInfo u;
    EXPECT_TRUE(m.getUpdate(1000, u));
    return u;
  }
  // rgb888Native stores 4 bytes per pixel. memcpy reads the value in native byte order without an
  // unaligned load.
  uint32_t pixel(rfb::Point p) const {
    int stride;
    const uint8_t* d = dest->getPixelsR(rfb::Rect(p.x, p.y, p.x + 1, p.y + 1), &stride);
    uint32_t v;
    memcpy(&v, d, 4);
    return v;
  }

  std::unique_ptr<FakeDuplicationFactory> factory = std::make_unique<FakeDuplicationFactory>();
  std::unique_ptr<rfb::ManagedPixelBuffer> dest;
};

// The texture is at most 40x30, so x << 12 | y gives every texel a distinct value. A wrong
// rotation or origin would therefore show as a mismatched pixel.
TEST_F(MonitorTest, RotatedOutputsLandPixelExact) {
  const rfb::Rect coords(100, 50, 140, 80);
  for (int rotation : {duplRotationIdentity, duplRotation90, duplRotation180, duplRotation270}) {
    SCOPED_TRACE(rotation);
    factory = std::make_unique<FakeDuplicationFactory>();
    auto m = make(coords, rotation);
    // Every texture pixel distinct: its texture coordinates.
    rfb::Rect texture;
    factory->edit(0, [&](auto& o) {
      texture = o.texture;
      for (int y = 0; y < texture.height(); y++)
        for (int x = 0; x < texture.width(); x++)
          o.pixels[size_t(y) * texture.width() + x] = uint32_t(x << 12 | y);
    });
    // A new image whose single dirty rect is the whole texture must report the whole output, in
    // desktop coordinates, as changed.
    rfb::UpdateInfo u = frame(*m, FakeFrame{true, {}, {texture}});
    EXPECT_EQ(u.changed, rfb::Region(coords));
    const DxRotation& rot = m->rotation();
    for (int y = coords.y1; y < coords.y2; y++) {
      for (int x = coords.x1; x < coords.x2; x++) {
        // The desktop pixel's cell maps back onto exactly one texture cell.
        rfb::Rect cell = rot.toTexture(rfb::Rect(x, y, x + 1, y + 1));
        ASSERT_EQ(pixel(rfb::Point(x, y)), uint32_t(cell.x1 << 12 | cell.y1)) << x << "," << y;
      }
    }
  }
}

// In each move, the point is the source's top-left and the rect is the destination; the delta is
// the destination minus the source. In the first row, (10, 10) to (0, 0) gives (-10, -10).
TEST_F(MonitorTest, MovesBecomeCopiesClippedToTheOutput) {
  const rfb::Rect coords(0, 0, 100, 100);
  auto m = make(coords, duplRotationIdentity);
  struct {
    const char* what;
    std::vector<DuplMoveRect> moves;
    rfb::Region copied;
    rfb::Point delta;
    rfb::Region changed;
  } table[] = {
      {"one move", {{{10, 10}, {0, 0, 20, 20}}}, rfb::Region({0, 0, 20, 20}), {-10, -10}, {}},
      // The source's part beyond the output's right edge cannot be copied.
      {"source partly outside",
       {{{90, 0}, {0, 0, 20, 20}}},
       rfb::Region({0, 0, 10, 20}),
       {-90, 0},
       rfb::Region({10, 0, 20, 20})},
      // Two deltas in one frame: one copy is kept, the smaller earlier one is redrawn.
      {"two deltas",
       {{{50, 50}, {0, 0, 10, 10}}, {{60, 70}, {60, 60, 80, 80}}},
       rfb::Region({60, 60, 80, 80}),
       {0, -10},
       rfb::Region({0, 0, 10, 10})},
      {"destination outside", {{{0, 0}, {100, 0, 120, 20}}}, {}, {0, 0}, {}},
  };
  // The same monitor serves every row. Each frame has a new image and no dirty rects, so changed
  // holds only what the moves could not copy.
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    rfb::UpdateInfo u = frame(*m, FakeFrame{true, row.moves, {}});
    EXPECT_EQ(u.copied, row.copied);
    EXPECT_EQ(u.copyDelta, row.delta);
    EXPECT_EQ(u.changed, row.changed);
  }

  // The copy is applied to the buffer before the changed pixels are fetched.
  dest->fillRect(rfb::Rect(10, 10, 30, 30), 0x123456);
  frame(*m, FakeFrame{true, {{{10, 10}, {50, 50, 70, 70}}}, {}});
  EXPECT_EQ(pixel(rfb::Point(55, 55)), 0x123456u);
}

TEST_F(MonitorTest, PointerOnlyFramesAndTimeOuts) {
  auto m = make(rfb::Rect(0, 0, 50, 50), duplRotationIdentity);
  rfb::UpdateInfo u;
  // With nothing queued and a zero timeout, getUpdate reports no update.
  EXPECT_FALSE(m->getUpdate(0, u));
  // A frame without a new image yields an empty update, even though it lists the whole output as
  // dirty.
  u = frame(*m, FakeFrame{false, {}, {{0, 0, 50, 50}}});
  EXPECT_TRUE(u.isEmpty());
}

// getUpdate compares the output's current description with the one it started with, and throws
// DuplicationLost with a message naming what changed.
TEST_F(MonitorTest, OutputChangesLoseTheDuplication) {
  struct {
    const char* message;
    void (*change)(FakeDuplicationFactory::FakeOutput&);
  } table[] = {
      {"Monitor attachment changed", [](auto& o) { o.desc.attached = false; }},
      {"Monitor rotation changed", [](auto& o) { o.desc.rotation = duplRotation180; }},
      {"Monitor coords changed",
       [](auto& o) {
         // Same 50x50 size, moved by one pixel: a change of position alone is enough.
         o.desc.desktopCoords = {1, 0, 51, 50};
       }},
  };
  for (auto& row : table) {
    factory = std::make_unique<FakeDuplicationFactory>();
    auto m = make(rfb::Rect(0, 0, 50, 50), duplRotationIdentity);
    factory->edit(0, row.change);
    rfb::UpdateInfo u;
    try {
      // The check fires with a zero timeout and no frame queued.
      m->getUpdate(0, u);
      ADD_FAILURE() << "no exception for " << row.message;
    } catch (const DuplicationLost& e) {
      EXPECT_STREQ(e.str(), row.message);
    }
  }
}

// These mismatches are caught in the constructor and thrown as a plain plat::Exception, unlike the
// DuplicationLost thrown for changes that happen later.
TEST_F(MonitorTest, MismatchedDuplicationIsAnOrdinaryFailure) {
  struct {
    const char* message;
    void (*change)(FakeDuplicationFactory::FakeOutput&);
  } table[] = {
      {"Output is not attached to the desktop", [](auto& o) { o.desc.attached = false; }},
      {"Unexpected dupl size 49x50", [](auto& o) { o.dupl.width = 49; }},
      {"Unexpected dupl rotation 3", [](auto& o) { o.dupl.rotation = duplRotation180; }},
  };
  for (auto& row : table) {
    factory = std::make_unique<FakeDuplicationFactory>();
    size_t i = factory->addOutput("A", rfb::Rect(0, 0, 50, 50));
    factory->edit(i, row.change);
    // The monitor is built directly, not through make(), because construction itself is expected
    // to throw.
    rfb::ManagedPixelBuffer pb(rfb::PixelFormat::rgb888Native(), rfb::Rect(0, 0, 50, 50));
    try {
      DxUpdateMonitor m(&pb, factory->duplicate(0, unsigned(i)));
      ADD_FAILURE() << "no exception for " << row.message;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), row.message);
    }
  }
}

}  // namespace
}  // namespace svr

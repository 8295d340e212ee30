// Update tracking and frame comparison.
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelBufferComparer.h>
#include <rfb/UpdateTracker.h>
#include <rfb/tests/Pixels.h>

#include <gtest/gtest.h>

#include <random>

using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Point;
using rfb::Rect;
using rfb::Region;
using rfb::SimpleUpdateTracker;
using rfb::UpdateInfo;
using rfb::testing::randomFill;

namespace rfb {
// Google Test finds PrintTo by argument-dependent lookup in Region's namespace, so failed
// comparisons print each box instead of raw bytes.
void PrintTo(const Region& r, std::ostream* os) {
  char b[Rect::printBufferSize];
  *os << "{";
  for (const RgnRect& box : r.boxes())
    *os << " [" << toRect(box).print(b) << "]";
  *os << " }";
}
}  // namespace rfb

namespace {

// Builds a region by union, so overlapping or touching inputs compare equal to the tracker's
// canonical boxes.
Region rgn(std::initializer_list<Rect> rects) {
  Region r;
  for (const Rect& x : rects)
    r.unite(x);
  return r;
}

}  // namespace

// Two copies with the same delta, neither source overlapping the other's destination, come out as
// one copied region with that delta and nothing changed. getUpdateInfo leaves the tracker empty.
TEST(UpdateTracker, IndependentCopiesWithOneDeltaMerge) {
  SimpleUpdateTracker t;
  t.addCopied(Region(Rect(0, 10, 50, 20)), Point(0, 10));
  t.addCopied(Region(Rect(100, 110, 150, 120)), Point(0, 10));  // source clear of the first
  UpdateInfo ui;
  t.getUpdateInfo(ui, Region(Rect(0, 0, 1000, 1000)));
  EXPECT_EQ(ui.copied, rgn({Rect(0, 10, 50, 20), Rect(100, 110, 150, 120)}));
  EXPECT_EQ(ui.copyDelta, Point(0, 10));
  EXPECT_TRUE(ui.changed.isEmpty());
  EXPECT_TRUE(t.isEmpty());
}

// Rows 10..90 read by the second copy were written by the first, so they compose into one copy of
// delta -20 from rows 20..100. Rows 80..90 come from rows 90..100, which the first copy did not
// move, so no single delta covers them and they are reported as changed.
TEST(UpdateTracker, ScrollTwiceIsOneCopy) {
  SimpleUpdateTracker t;
  Rect window(0, 0, 100, 100);
  // Scrolling up by 10: destination (0, 0)-(100, 90), source 10 rows lower.
  Region dst(Rect(0, 0, 100, 90));
  t.addCopied(dst, Point(0, -10));
  t.addCopied(dst, Point(0, -10));
  UpdateInfo ui;
  t.getUpdateInfo(ui, Region(window));
  EXPECT_EQ(ui.copied, Region(Rect(0, 0, 100, 80)));
  EXPECT_EQ(ui.copyDelta, Point(0, -20));
  EXPECT_EQ(ui.changed, Region(Rect(0, 80, 100, 90)));
}

TEST(UpdateTracker, ChangesFollowCopiesAndEndTheMerge) {
  SimpleUpdateTracker t;
  t.addChanged(Region(Rect(0, 0, 10, 10)));
  // The changed pixels are copied along: they stay changed at their new place.
  t.addCopied(Region(Rect(0, 20, 10, 30)), Point(0, 20));
  t.addChanged(Region(Rect(50, 50, 60, 60)));  // folds the pending copy first
  // This copy's source, rows 20..30, is the first copy's destination, so its delta chains to 40
  // from rows 0..10.
  t.addCopied(Region(Rect(0, 40, 10, 50)), Point(0, 20));
  UpdateInfo ui;
  t.getUpdateInfo(ui, Region(Rect(0, 0, 100, 100)));
  // Copy of a copy: straight from the first source, delta summed.
  EXPECT_EQ(ui.copied, Region(Rect(0, 40, 10, 50)));
  EXPECT_EQ(ui.copyDelta, Point(0, 40));
  // The changed pixels at the second copy's source moved along with it.
  EXPECT_EQ(ui.changed, rgn({Rect(0, 0, 10, 10), Rect(0, 20, 10, 30), Rect(0, 40, 10, 50),
                             Rect(50, 50, 60, 60)}));
}

// Copies with different deltas do not merge: the one with more area stays the copy and the other
// is reported as changed. Here 95 * 100 = 9500 beats 10 * 10 = 100; in the second round, 100 * 100
// = 10000 beats the 100-pixel copy.
TEST(UpdateTracker, IndependentCopyLargerWins) {
  SimpleUpdateTracker t;
  t.addCopied(Region(Rect(5, 0, 100, 100)), Point(5, 0));
  t.addChanged(Region(Rect(500, 500, 501, 501)));
  t.addCopied(Region(Rect(200, 0, 210, 10)), Point(0, 5));  // smaller: becomes changed
  UpdateInfo ui;
  t.getUpdateInfo(ui, Region(Rect(0, 0, 1000, 1000)));
  EXPECT_EQ(ui.copied, Region(Rect(5, 0, 100, 100)));
  EXPECT_EQ(ui.copyDelta, Point(5, 0));
  EXPECT_EQ(ui.changed, rgn({Rect(200, 0, 210, 10), Rect(500, 500, 501, 501)}));

  // getUpdateInfo emptied the tracker, so this round starts fresh.
  t.addCopied(Region(Rect(0, 0, 10, 10)), Point(5, 0));
  t.addChanged(Region(Rect(600, 600, 601, 601)));
  t.addCopied(Region(Rect(300, 300, 400, 400)), Point(0, 5));  // larger: replaces
  t.getUpdateInfo(ui, Region(Rect(0, 0, 1000, 1000)));
  EXPECT_EQ(ui.copied, Region(Rect(300, 300, 400, 400)));
  EXPECT_EQ(ui.copyDelta, Point(0, 5));
  EXPECT_EQ(ui.changed, rgn({Rect(0, 0, 10, 10), Rect(600, 600, 601, 601)}));
}

TEST(UpdateTracker, ClipKeepsTheRestForLater) {
  SimpleUpdateTracker t;
  t.addCopied(Region(Rect(0, 0, 100, 20)), Point(50, 0));  // source x -50..50
  UpdateInfo ui;
  t.getUpdateInfo(ui, Region(Rect(0, 0, 200, 200)));
  // The copy's source spans x -50..50, partly outside the clip. Only the destination x 50..100,
  // whose source x 0..50 lies inside, stays copied; the rest is reported as changed.
  EXPECT_EQ(ui.copied, Region(Rect(50, 0, 100, 20)));
  EXPECT_EQ(ui.changed, Region(Rect(0, 0, 50, 20)));

  t.addChanged(Region(Rect(0, 0, 300, 10)));
  // Only the part inside the clip is reported, and the part beyond x 200 stays in the tracker.
  t.getUpdateInfo(ui, Region(Rect(0, 0, 200, 200)));
  EXPECT_EQ(ui.changed, Region(Rect(0, 0, 200, 10)));
  // A wider clip hands out the kept part, x 200..300. With no copy pending, the delta reads (0,
  // 0).
  t.getUpdateInfo(ui, Region(Rect(0, 0, 400, 400)));
  EXPECT_EQ(ui.changed, Region(Rect(200, 0, 300, 10)));
  EXPECT_TRUE(ui.copied.isEmpty());
  EXPECT_EQ(ui.copyDelta, Point());
}

// Random sequences against a model: applying the tracker's update to the old frame must give
// the new frame wherever the update is not marked changed.
TEST(UpdateTracker, RandomSequencesReproduceTheScreen) {
  std::mt19937 rng(11);
  const Rect screen(0, 0, 64, 48);
  for (int round = 0; round < 200; ++round) {
    // live is the frame being drawn and viewer a copy of its starting state. At the end, viewer
    // receives a single applyCopy of the tracker's update.
    ManagedPixelBuffer viewer(PixelFormat::rgb888(), screen), live(PixelFormat::rgb888(), screen);
    randomFill(live, round);
    viewer.putPixels(screen, live.getPixelsR(screen, nullptr));
    SimpleUpdateTracker t;
    uint32_t next = 1;
    for (int step = 0; step < 6; ++step) {
      Rect r(rng() % 60, rng() % 44, 0, 0);
      r.x2 = r.x1 + 1 + rng() % 30, r.y2 = r.y1 + 1 + rng() % 20;
      if (rng() % 3 == 0) {
        // Each fill gets a value of its own, so a pixel taken from the wrong place is caught.
        live.fillRect(r, 0x1000000 + next++);
        t.addChanged(Region(r.intersect(screen)));
      } else {
        Point d(static_cast<int>(rng() % 9) - 4, static_cast<int>(rng() % 9) - 4);
        // Half of the copies move only vertically, as in scrolling.
        if (rng() % 2) d = Point(0, static_cast<int>(rng() % 7) - 3);
        // The destination is kept on screen and also intersected with the screen shifted by d,
        // which holds exactly the points whose source p - d is on screen.
        Region dst = Region(r).intersect(screen).intersect(Region(screen).translate(d));
        UpdateInfo mv;
        mv.copied = dst;
        mv.copyDelta = d;
        live.applyCopy(mv);
        t.addCopied(dst, d);
      }
    }
    UpdateInfo ui;
    t.getUpdateInfo(ui, Region(screen));
    viewer.applyCopy(ui);
    for (int y = 0; y < screen.y2; ++y) {
      for (int x = 0; x < screen.x2; ++x) {
        // Changed pixels are left out of the check, so only the others must already match.
        if (ui.changed.contains(Point(x, y))) continue;
        ASSERT_EQ(viewer.getPixel(Point(x, y)), live.getPixel(Point(x, y)))
            << "round " << round << " at " << x << "," << y;
      }
    }
  }
}

TEST(PixelBufferComparer, FindsExactlyTheChangedBlocks) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 100, 60));
  randomFill(pb, 1);
  rfb::PixelBufferComparer cmp;
  cmp.setPixelBuffer(&pb);
  UpdateInfo ui;
  ui.changed = Region(pb.getRect());
  // compare keeps a reference copy of the frame and narrows ui.changed to the 16 by 16 blocks that
  // differ from it. On the first call there is no reference of this format yet, so the whole frame
  // is kept.
  cmp.compare(ui);  // first run: the format is new, the whole frame is changed
  EXPECT_EQ(ui.changed, Region(pb.getRect()));

  ui.changed = Region(pb.getRect());
  cmp.compare(ui);
  EXPECT_TRUE(ui.changed.isEmpty());

  pb.setPixel(Point(37, 50), 1);
  pb.setPixel(Point(99, 59), 1);
  ui.changed = Region(Rect(0, 0, 100, 60));
  cmp.compare(ui);
  // (37, 50) lies in the block x 32..48, y 48..64, cut to 60 by the frame; (99, 59) lies in x
  // 96..112, cut to 100.
  EXPECT_EQ(ui.changed, rgn({Rect(32, 48, 48, 60), Rect(96, 48, 100, 60)}));
  // Blocks are counted from each rectangle's own corner.
  pb.setPixel(Point(37, 50), 2);
  ui.changed = Region(Rect(30, 45, 100, 60));
  cmp.compare(ui);
  // Counted from the corner (30, 45), the pixel (37, 50) falls in the block x 30..46, y 45..61,
  // cut to 60.
  EXPECT_EQ(ui.changed, Region(Rect(30, 45, 46, 60)));
  // The reference copy took the changes: nothing is left.
  ui.changed = Region(pb.getRect());
  cmp.compare(ui);
  EXPECT_TRUE(ui.changed.isEmpty());
}

TEST(PixelBufferComparer, CopiesAreAppliedAndChecked) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 64, 64));
  randomFill(pb, 2);
  rfb::PixelBufferComparer cmp;
  cmp.setPixelBuffer(&pb);
  UpdateInfo first;
  // The first compare stores the reference.
  cmp.compare(first);
  // Scroll the live frame up by 16 and draw one pixel in the copied area.
  UpdateInfo mv;
  mv.copied = Region(Rect(0, 0, 64, 48));
  mv.copyDelta = Point(0, -16);
  pb.applyCopy(mv);
  pb.setPixel(Point(5, 5), 0);
  UpdateInfo ui = mv;
  // compare applies the copy to its reference before checking. The 16 by 16 block holding (5, 5)
  // no longer matches, so it moves from copied to changed, while the delta stays.
  cmp.compare(ui);
  EXPECT_EQ(ui.changed, Region(Rect(0, 0, 16, 16)));
  EXPECT_EQ(ui.copied, Region(Rect(0, 0, 64, 48)).subtract(Rect(0, 0, 16, 16)));
  EXPECT_EQ(ui.copyDelta, Point(0, -16));
}

TEST(PixelBufferComparer, SimpleRegionsExtendsRunsOverSolidBlocks) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 64, 16));
  // The frame is one colour, so blocks x 0..16 and 16..32 are solid, while (40, 3) makes block
  // 32..48 not solid.
  pb.fillRect(pb.getRect(), 0x777777);
  pb.setPixel(Point(40, 3), 5);  // the third block is not solid
  rfb::PixelBufferComparer cmp;
  cmp.setSimpleRegions(true);
  cmp.setPixelBuffer(&pb);
  UpdateInfo ui;
  // The first compare only stores the reference.
  cmp.compare(ui);
  pb.setPixel(Point(3, 3), 1);
  ui.changed = Region(Rect(0, 0, 64, 16));
  cmp.compare(ui);
  // The solid second block continues the run; the odd third one ends it.
  EXPECT_EQ(ui.changed, Region(Rect(0, 0, 32, 16)));
  // Without the setting only the changed block remains.
  pb.setPixel(Point(3, 3), 2);
  cmp.setSimpleRegions(false);
  ui.changed = Region(Rect(0, 0, 64, 16));
  cmp.compare(ui);
  EXPECT_EQ(ui.changed, Region(Rect(0, 0, 16, 16)));
}

TEST(PixelBufferComparer, FormatAndSizeChanges) {
  ManagedPixelBuffer pb(PixelFormat::rgb888(), Rect(0, 0, 80, 60));
  randomFill(pb, 4);
  rfb::PixelBufferComparer cmp;
  cmp.setPixelBuffer(&pb);
  UpdateInfo ui;
  cmp.compare(ui);
  pb.setPf(PixelFormat::rgb565());
  ui.changed = Region(Rect(0, 0, 10, 10));
  ui.copied = Region(Rect(20, 20, 30, 30));
  ui.copyDelta = Point(1, 1);
  // After a format change, the whole frame is reported as changed and the copy is dropped.
  cmp.compare(ui);
  EXPECT_EQ(ui.changed, Region(pb.getRect()));
  EXPECT_TRUE(ui.copied.isEmpty());

  pb.preserveOnResize = true;
  pb.setSize(102, 76);
  pb.setPixel(Point(5, 5), 0x1234);
  ui = UpdateInfo();
  ui.changed = Region(Rect(0, 0, 16, 16));
  // After growing to 102 by 76, everything outside the old 80 by 60 area is changed. Inside it,
  // only the listed block 0..16 holding (5, 5) remains, since the rest of the old area was not
  // listed.
  cmp.compare(ui);
  EXPECT_EQ(
      ui.changed,
      Region(Rect(0, 0, 102, 76)).subtract(Rect(16, 0, 80, 60)).subtract(Rect(0, 16, 16, 60)));
  // Detaches the buffer from the comparer.
  cmp.setPixelBuffer(nullptr);
}

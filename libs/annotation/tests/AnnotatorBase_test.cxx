// The annotator's core on windows of its own and a clock the test moves: line groups, the fade
// schedule, removals, coalesced redraws, a desktop change, and the limits on what it keeps.

#include <annotation/AnnotatorBase.h>

#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace annotation {
namespace {

struct FakeWindow : Window {
  FakeWindow(const rfb::Rect& r, float dpiValue) : Window(r), dpiValue(dpiValue) {}
  float dpi() override { return dpiValue; }
  void show(bool v) override { shows.push_back(v); }
  float dpiValue;
  std::vector<bool> shows;
  int redraws = 0;
};

class TestAnnotator : public AnnotatorBase {
 public:
  explicit TestAnnotator(int64_t* clock) : AnnotatorBase(nullptr, [clock] { return *clock; }) {}
  void redrawWindow(Window* w) override {
    auto* fake = static_cast<FakeWindow*>(w);
    ++fake->redraws;
    lastDrawn[fake] = getAnnotations(w->rect);
  }
  std::vector<std::unique_ptr<Window>> createWindows() override {
    ++creations;
    std::vector<std::unique_ptr<Window>> made;
    for (const rfb::Rect& r : monitors)
      made.push_back(std::make_unique<FakeWindow>(r, 96));
    return made;
  }
  FakeWindow* window(size_t i) { return static_cast<FakeWindow*>(windows()[i].get()); }

  std::vector<rfb::Rect> monitors{rfb::Rect(0, 0, 1280, 800)};
  std::map<FakeWindow*, AnnotationSet> lastDrawn;
  int creations = 0;
};

class AnnotatorCore : public ::testing::Test {
 protected:
  AnnotatorCore() { annotator.start(); }

  void line(int32_t owner, LinePoint a, LinePoint b, uint32_t colour = 0xA0FF0000,
            int32_t delay = 1000, int32_t duration = 3000, int32_t width = 10) {
    annotator.addAnnotation(owner, Line, std::make_unique<LineData>(a, b, width),
                            packTiming(delay, duration), colour);
  }
  void fire(plat::Timer& timer) {
    timer.stop();
    annotator.timerFired(&timer);
  }
  std::vector<uint32_t> drawnColours(size_t window = 0) {
    std::vector<uint32_t> colours;
    for (const AnnotationPtr& a : annotator.getAnnotations(annotator.window(window)->rect))
      colours.push_back(a->currentColour());
    return colours;
  }

  plat::TimerManager timers;
  int64_t now = 100000;
  TestAnnotator annotator{&now};
};

TEST_F(AnnotatorCore, FadeSchedule) {
  // Red at alpha 0xA0 over 3000 ms: 3000 / 160 < 30, so 100 steps of 30 ms.
  line(1, {10, 10}, {100, 10});
  const AnnotationPtr a = *annotator.annotations().begin();
  EXPECT_EQ(a->steps, 100);
  EXPECT_EQ(a->start, 101000);
  EXPECT_EQ(drawnColours(), std::vector<uint32_t>{0xA0FF0000});
  EXPECT_EQ(annotator.window(0)->shows, std::vector<bool>{true});

  fire(annotator.startTimer());
  EXPECT_EQ(a->step, 0) << "not due yet";
  now = 101000;
  fire(annotator.startTimer());
  EXPECT_EQ(a->step, 1);
  // (99 * 255 / 100) * 160 / 255 = 158.
  EXPECT_EQ(drawnColours(), std::vector<uint32_t>{0x9EFF0000});
  EXPECT_GE(annotator.fadeTimer().intervalMs(), AnnotatorBase::kMinFadeWaitMs);

  // A loop that fell behind catches up two steps at a time.
  now = 101000 + 30 * 10;
  fire(annotator.fadeTimer());
  EXPECT_EQ(a->step, 3);
  for (int i = 0; i < 200 && !annotator.annotations().empty(); ++i) {
    now += 30;
    fire(annotator.fadeTimer());
  }
  EXPECT_TRUE(annotator.annotations().empty());
  EXPECT_EQ(annotator.window(0)->shows, (std::vector<bool>{true, false}));
}

TEST_F(AnnotatorCore, TimingEdges) {
  // Duration 0: full colour until its delay ends, gone at the next fade run without fading.
  line(1, {10, 10}, {20, 10}, 0xFF00FF00, 50, 0);
  // Delay -1: stays at full colour until removed with a fade, which starts now.
  line(2, {10, 40}, {20, 40}, 0xFF0000FF, -1, 300);
  EXPECT_EQ((*annotator.annotations().begin())->steps, 0);
  now += 50;
  fire(annotator.startTimer());
  EXPECT_EQ(annotator.fadeTimer().intervalMs(), AnnotatorBase::kMinFadeWaitMs);
  now += 33;
  fire(annotator.fadeTimer());
  ASSERT_EQ(annotator.annotations().size(), 1u);
  EXPECT_EQ((*annotator.annotations().begin())->owner, 2);
  now += 100000;
  EXPECT_FALSE(annotator.startTimer().isRunning());
  EXPECT_EQ(drawnColours(), std::vector<uint32_t>{0xFF0000FF});

  annotator.removeAnnotations(2, true);
  EXPECT_EQ(annotator.annotations().size(), 1u);
  EXPECT_LT(drawnColours()[0] >> 24, 0xFFu);
  // A negative duration never fades at all.
  line(3, {10, 70}, {20, 70}, 0xFF000000, 0, -1);
  now += 10;
  fire(annotator.startTimer());
  const auto it = std::find_if(annotator.annotations().begin(), annotator.annotations().end(),
                               [](const AnnotationPtr& x) { return x->owner == 3; });
  ASSERT_NE(it, annotator.annotations().end());
  EXPECT_EQ((*it)->step, 0);
}

TEST_F(AnnotatorCore, ConnectedSegmentsFormOneGroup) {
  line(1, {0, 0}, {10, 0});
  line(1, {10, 0}, {10, 10});
  line(1, {10, 10}, {20, 10});
  // Another colour, another width, a gap, another owner: new groups.
  line(1, {20, 10}, {30, 10}, 0xA000FF00);
  line(1, {20, 10}, {30, 10}, 0xA0FF0000, 1000, 3000, 4);
  line(1, {50, 50}, {60, 60});
  line(2, {20, 10}, {30, 10});
  // A line that is a point is dropped.
  line(1, {5, 5}, {5, 5});
  EXPECT_EQ(annotator.annotations().size(), 7u);
  EXPECT_EQ(annotator.lineGroups(), 5u);
  const AnnotationSet drawn = annotator.getAnnotations(rfb::Rect(0, 0, 1280, 800));
  ASSERT_EQ(drawn.size(), 5u);
  const AnnotationPtr& stroke = *drawn.begin();
  EXPECT_EQ(stroke->type, LineSequence);
  EXPECT_EQ(stroke->compositing, 1);
  EXPECT_EQ(static_cast<LineSequenceData*>(stroke->shape.get())->points,
            (std::vector<LinePoint>{{0, 0}, {10, 0}, {10, 10}, {20, 10}}));

  // Removal keeps the groups in step; without a fade everything goes at once.
  annotator.removeAnnotations(2, false);
  EXPECT_EQ(annotator.lineGroups(), 4u);
  annotator.removeAll(false);
  EXPECT_TRUE(annotator.annotations().empty());
  EXPECT_EQ(annotator.lineGroups(), 0u);
  EXPECT_FALSE(annotator.window(0)->shows.empty());
  EXPECT_TRUE(annotator.window(0)->shows.back()) << "stays shown, redrawn empty";
  fire(annotator.redrawTimer());
  EXPECT_TRUE(annotator.lastDrawn[annotator.window(0)].empty());
}

TEST_F(AnnotatorCore, AStrokeThatFadesFromItsStartIsDrawnInParts) {
  line(1, {0, 0}, {10, 0}, 0xA0FF0000, 0, 3000);
  now += 10;
  fire(annotator.startTimer());
  line(1, {10, 0}, {20, 0}, 0xA0FF0000, 0, 3000);
  line(1, {20, 0}, {30, 0}, 0xA0FF0000, 0, 3000);
  const AnnotationSet drawn = annotator.getAnnotations(rfb::Rect(0, 0, 1280, 800));
  ASSERT_EQ(drawn.size(), 2u);
  auto points = [](const AnnotationPtr& a) {
    return static_cast<LineSequenceData*>(a->shape.get())->points;
  };
  // The faded part reaches into the next, which starts where the fade changes.
  EXPECT_EQ(points(*drawn.begin()), (std::vector<LinePoint>{{0, 0}, {10, 0}, {20, 0}}));
  EXPECT_EQ(points(*drawn.rbegin()), (std::vector<LinePoint>{{10, 0}, {20, 0}, {30, 0}}));
  EXPECT_LT((*drawn.begin())->currentColour() >> 24, 0xA0u);
  EXPECT_EQ((*drawn.rbegin())->currentColour(), 0xA0FF0000u);
}

TEST_F(AnnotatorCore, RedrawsAreCoalescedPerWindow) {
  annotator.monitors = {rfb::Rect(0, 0, 1280, 800), rfb::Rect(1280, 0, 2560, 800)};
  annotator.desktopChanged();
  ASSERT_EQ(annotator.windows().size(), 2u);
  for (int i = 0; i < 20; ++i)
    line(1, {100 + i, 100}, {110 + i, 100});
  EXPECT_EQ(annotator.redrawTimer().intervalMs(), AnnotatorBase::kRedrawMs);
  fire(annotator.redrawTimer());
  EXPECT_EQ(annotator.window(0)->redraws, 1);
  EXPECT_EQ(annotator.window(1)->redraws, 0);
  // A shape across the boundary marks both.
  line(1, {1270, 100}, {1290, 100});
  fire(annotator.redrawTimer());
  EXPECT_EQ(annotator.window(0)->redraws, 2);
  EXPECT_EQ(annotator.window(1)->redraws, 1);
}

TEST_F(AnnotatorCore, ADesktopChangeForgetsEverythingAndRebuilds) {
  line(1, {0, 0}, {10, 0}, 0xA0FF0000, -1, 3000);
  line(1, {10, 0}, {20, 0}, 0xA0FF0000, 200, 3000);
  ASSERT_EQ(annotator.lineGroups(), 1u);
  const int before = annotator.creations;
  annotator.desktopChanged();
  EXPECT_EQ(annotator.creations, before + 1);
  EXPECT_TRUE(annotator.annotations().empty());
  EXPECT_EQ(annotator.lineGroups(), 0u);
  EXPECT_FALSE(annotator.startTimer().isRunning());
  EXPECT_FALSE(annotator.redrawTimer().isRunning());
  // A new stroke does not join one that is gone.
  line(1, {20, 0}, {30, 0});
  EXPECT_EQ(annotator.lineGroups(), 1u);
  EXPECT_EQ((*annotator.annotations().begin())->group, (*annotator.annotations().begin())->serial);
}

TEST_F(AnnotatorCore, WhatItRefuses) {
  // Outside the desktop (beyond the margin), a width out of range, no windows.
  line(1, {0, 0}, {0, 900 + kCoordinateMargin});
  line(1, {0, 0}, {10, 0}, 0xA0FF0000, 0, 0, kMaxWidth + 1);
  line(1, {0, 0}, {10, 0}, 0xA0FF0000, 0, 0, 0);
  EXPECT_TRUE(annotator.annotations().empty());
  // Live annotations per owner are capped; another owner is not affected.
  for (int i = 0; i < AnnotatorBase::kMaxPerOwner + 5; ++i)
    line(1, {i % 2 ? 10 : 0, 0}, {i % 2 ? 0 : 10, 0}, 0xA0FF0000, -1, 100);
  EXPECT_EQ(annotator.annotations().size(), size_t(AnnotatorBase::kMaxPerOwner));
  line(2, {0, 0}, {10, 0});
  EXPECT_EQ(annotator.annotations().size(), size_t(AnnotatorBase::kMaxPerOwner) + 1);
  // Removing frees the owner's share.
  annotator.removeAnnotations(1, false);
  line(1, {0, 0}, {10, 0});
  EXPECT_EQ(annotator.annotations().size(), 2u);

  annotator.monitors.clear();
  annotator.desktopChanged();
  EXPECT_FALSE(annotator.isAvailable());
  line(1, {0, 0}, {10, 0});
  EXPECT_TRUE(annotator.annotations().empty());
}

}  // namespace
}  // namespace annotation

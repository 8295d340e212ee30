/*
 * Exercises the pager, scroll, frame and splitter containers through the shared MuiTest fixture.
 * Each test builds children under the fixture's dialog, drives the container by sizing, actions or
 * headless mouse events, and checks positions, sizes, selection and dump text. SplitterTest shows
 * the dialog and lays out a 200x50 splitter once before each test, with three panes asking for
 * widths 30, 40 and 20. Its drag helper presses, moves and releases at height 5.
 */
#include "MuiFixture.h"

#include <mui/MuContainers.h>
#include <mui/MuHeadless.h>

namespace mui::test {
namespace {

TEST_F(MuiTest, PagerRemovalKeepsASensibleSelection) {
  auto* pager = MuPager::create(dialog.get(), "pages", 1);
  MuSpacer* p0 = box(pager, 1, 1);
  MuSpacer* p1 = box(pager, 1, 1);
  MuSpacer* p2 = box(pager, 1, 1);
  pager->setPageTitle(p0, "Zero");
  pager->setPageTitle(p2, "Two");
  EXPECT_STREQ(pager->dumpItems().c_str(), "0:Zero\n1:\n2:Two\n");

  // Removing the selected last page moves the selection back to the page before it, index 1.
  pager->select(2);
  pager->removeChild(p2);
  EXPECT_EQ(pager->selected(), 1);

  // Removing the selected first page keeps index 0, which now names what was page 1.
  pager->select(0);
  pager->removeChild(p0);
  EXPECT_EQ(pager->selected(), 0);
  EXPECT_EQ(pager->getChild(0), p1);

  EventLog log;
  pager->addRemoveObserver(&log, true);
  box(pager, 1, 1);
  // An out-of-range index is still accepted as an action. The selection stays 0 and the observer
  // receives a single entry.
  EXPECT_TRUE(pager->performAction("select", "7"));
  EXPECT_EQ(pager->selected(), 0);
  EXPECT_EQ(log.events, std::vector<std::string>{"pages:0"});
  EXPECT_TRUE(pager->performAction("select", "1"));
  EXPECT_EQ(pager->selected(), 1);
  // Only the selected page stays visible.
  EXPECT_FALSE(pager->getChild(0)->isVisible());
  EXPECT_TRUE(pager->getChild(1)->isVisible());
}

TEST_F(MuiTest, PagerWithTabsInsetsThePage) {
  auto* pager = MuPager::create(dialog.get(), "pages", MuPager::kTabs);
  MuSpacer* page = box(pager, 1, 1);
  pager->setSize({200, 150});
  const Metrics& m = metrics();
  // With tabs, the page sits below a tab strip of controlHeight and keeps a frameMargin on every
  // side.
  EXPECT_EQ(page->getPos(), (Point{m.frameMargin, m.controlHeight + m.frameMargin}));
  EXPECT_EQ(page->getSize(),
            (Size{200 - 2 * m.frameMargin, 150 - m.controlHeight - 2 * m.frameMargin}));
}

TEST_F(MuiTest, ScrollAddsAHorizontalBarOnceTheVerticalOneTakesItsRoom) {
  auto* scroll = MuScroll::create(dialog.get(), "s", MuScroll::kVertical | MuScroll::kHorizontal);
  // Content 100 wide at least and 150 high: it fits a 110-wide view only without the bar.
  auto* content = MuLayout::create(scroll, "c", MuLayout::kVertical);
  box(content, 100, 150);
  Size view{110, 100}, child;
  bool hBar = false, vBar = false;
  // Height 150 exceeds 100, so a vertical bar appears. The width left, 110 minus the bar, then
  // drops below the content's 100 whenever kScrollBar exceeds 10. That adds the horizontal bar and
  // shrinks both sides of the view.
  scroll->computeChildSize(view, child, hBar, vBar);
  EXPECT_TRUE(vBar);
  EXPECT_TRUE(hBar);
  EXPECT_EQ(view, (Size{110 - MuiHeadless::kScrollBar, 100 - MuiHeadless::kScrollBar}));
  EXPECT_EQ(child, (Size{100, 150}));

  // Measured in a scrolling direction, the scroll asks for all of its content, up to its limit.
  EXPECT_EQ(scroll->getHeightForWidth(50), 150 + MuiHeadless::kScrollBar);
  scroll->setMaxSize({1000, 120});
  EXPECT_EQ(scroll->getHeightForWidth(50), 120);
}

TEST_F(MuiTest, FrameMarginsAndDump) {
  auto* frame = MuFrame::create(dialog.get(), "f", nullptr, MuFrame::kBordered);
  frame->setMargin({3, 4});
  MuSpacer* inner = box(frame, 10, 20);
  // The height is the child's 20, plus twice the vertical margin of 4, plus 2 for the border: 30.
  EXPECT_EQ(frame->getHeightForWidth(100), 20 + 2 * 4 + 2);
  frame->setSize({50, 40});
  // The child starts past the 1-pixel border plus the margin, at (4, 5), and gets 42x30 of the
  // 50x40 frame.
  EXPECT_EQ(inner->getPos(), (Point{1 + 3, 1 + 4}));
  EXPECT_EQ(inner->getSize(), (Size{50 - 2 - 6, 40 - 2 - 8}));
  EXPECT_NE(strstr(frame->dumpState().c_str(), "element Frame\ntype Bordered\nmargin 3,4\n"),
            nullptr);
}

class SplitterTest : public MuiTest {
 protected:
  void SetUp() override {
    dialog->show(true);
    splitter = MuSplitter::create(dialog.get(), "split", 0, false, false);
    splitter->setSize({200, 50});
    a = box(splitter, 30, 10);
    b = box(splitter, 40, 10);
    c = box(splitter, 20, 10);
    splitter->layoutChildren();
  }

  void drag(int from, int to) {
    headless::mouse(splitter, kdutil::MouseEvent::kPress, {from, 5});
    headless::mouse(splitter, kdutil::MouseEvent::kMove, {to, 5});
    headless::mouse(splitter, kdutil::MouseEvent::kRelease, {to, 5});
  }

  MuSplitter* splitter;
  MuSpacer *a, *b, *c;
};

TEST_F(SplitterTest, LastPaneTakesTheRest) {
  EXPECT_EQ(a->getPos().x, 0);
  // Each sash is 5 wide. b starts at 30+5, c starts at 35+40+5, and the last pane takes 200-80.
  EXPECT_EQ(b->getPos().x, 35);
  EXPECT_EQ(c->getPos().x, 80);
  EXPECT_EQ(c->getSize().width, 120);
  // x 32 falls inside sash 0, which spans 30 to 35. x 29 is still inside pane a.
  EXPECT_EQ(splitter->sashAt(32), 0);
  EXPECT_EQ(splitter->sashAt(29), -1);
  EXPECT_EQ(splitter->sashOffsets(), (std::vector<int>{35, 80}));
}

TEST_F(SplitterTest, DraggingStopsAtThePaneMinimum) {
  // Dragging sash 0 by +30 grows pane 0 from 30 to 60 and pushes b to 65. Dragging back by -60
  // would leave 0, but pane 0 stops at its requested 30.
  drag(32, 62);
  EXPECT_EQ(splitter->getPaneSizes()[0], 60);
  EXPECT_EQ(b->getPos().x, 65);
  drag(62, 2);
  EXPECT_EQ(splitter->getPaneSizes()[0], 30);
  EXPECT_FALSE(splitter->dragging());
}

TEST_F(SplitterTest, HiddenPanesTakeNoRoomNorSash) {
  splitter->showPane(false, 1);
  // With b hidden, its sash goes too. c follows a's 30 plus one sash, at 35, and fills the
  // remaining 165.
  EXPECT_EQ(c->getPos().x, 35);
  EXPECT_EQ(c->getSize().width, 165);
  // The last pane fills the rest on screen but keeps its stored extent.
  EXPECT_EQ(splitter->getPaneSizes(), (std::vector<int>{30, 0, 20}));
}

}  // namespace
}  // namespace mui::test

// The headless back-end's frames, scroll areas, splitters and pagers (see mui/MuHeadless.h).
#include <mui/MuContainers.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadless.h>
#include <mui/MuHeadlessPeer.h>

#include <algorithm>

namespace mui {

namespace {

// Gives the headless back-end its frames, scroll areas, splitters and pagers, each built on a
// shared template that attaches a HeadlessPeer to the element and reports no content size of its
// own. Every container sizes itself only from its children plus its own decoration, and places
// those children itself in layoutChildren. Frames and pagers take their children's getWidth or
// getHeightForWidth and add their insets. Scroll areas keep a scroll position that each layout
// clamps to the child's size. installHeadlessContainerCreators sets the four container factories
// to these creators, or clears them all to nullptr.
template <class Base>
class HeadlessContainer : public Base, protected HeadlessPeer::Content {
 public:
  template <class... Args>
  explicit HeadlessContainer(MuElement* parent, Args&&... args)
      : Base(parent, std::forward<Args>(args)...) {
    this->attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
  }

 protected:
  // Zero from both measures, so a container's size comes only from its children and the insets
  // that the subclasses add.
  int contentWidth(int) override { return 0; }
  int contentHeightForWidth(int) override { return 0; }
};

// The child inside the margins, below the title of a titled frame, inside a bordered frame's
// one-pixel line.
class FrameHeadless : public HeadlessContainer<MuFrame> {
 public:
  FrameHeadless(MuElement* parent, const char* id, const char* title, int type)
      : HeadlessContainer(parent, id, type), title_(title) {}

  void setMargin(Point m) override {
    MuFrame::setMargin(m);
    layoutChildren();
  }
  const char* getTitle() override { return title_.c_str(); }
  // Example: a bordered 200 x 100 frame with margin (5, 5) puts its child at (6, 6), sized 188 x
  // 88.
  void layoutChildren() override {
    if (!child) return;
    rfb::Rect inner = decoration();
    Size s = getSize();
    child->setPos({inner.x1 + margin.x, inner.y1 + margin.y});
    child->setSize({std::max(0, s.width - inner.x1 - inner.x2 - 2 * margin.x),
                    std::max(0, s.height - inner.y1 - inner.y2 - 2 * margin.y)});
  }
  int getWidth(int height) override {
    rfb::Rect d = decoration();
    // The child is asked at the height left after the decoration and both margins, and the result
    // gets them back, so the frame sizes itself around its child.
    int inner = child ? child->getWidth(height - d.y1 - d.y2 - 2 * margin.y) : 0;
    return inner + d.x1 + d.x2 + 2 * margin.x;
  }
  int getHeightForWidth(int width) override {
    rfb::Rect d = decoration();
    int inner = child ? child->getHeightForWidth(width - d.x1 - d.x2 - 2 * margin.x) : 0;
    return inner + d.y1 + d.y2 + 2 * margin.y;
  }

 private:
  // What the decoration takes on each side.
  rfb::Rect decoration() {
    // The Rect holds one inset per side (left, top, right, bottom), not corners. A titled frame
    // with an empty title takes no top strip.
    if (type == kBordered) return rfb::Rect(1, 1, 1, 1);
    if (type == kTitled && !title_.empty())
      return rfb::Rect(0, headlessPeer(this)->lineHeight(), 0, 0);
    return rfb::Rect();
  }

  plat::String title_;
};

class ScrollHeadless : public HeadlessContainer<MuScroll> {
 public:
  using HeadlessContainer::HeadlessContainer;

  Point getScrollPos() override { return pos_; }
  void setScrollPos(Point p) override {
    pos_ = p;
    layoutChildren();
  }
  Size borderSize() override { return {1, 1}; }
  int hScrollBarHeight() override { return MuiHeadless::kScrollBar; }
  int vScrollBarWidth() override { return MuiHeadless::kScrollBar; }

  void layoutChildren() override {
    if (!child) return;
    Size view = getSize();
    // A bordered scroll area loses one pixel on each side of its view.
    int border = scrollStyle & kBorder ? 1 : 0;
    view.width -= 2 * border;
    view.height -= 2 * border;
    Size childSize;
    // Both bars are cleared so that each layout starts from no bars, rather than from the bars of
    // the previous layout.
    hBar = vBar = false;
    computeChildSize(view, childSize, hBar, vBar);
    // Clamped so that the child never scrolls past its far edge. Example: view 100, child 250, pos
    // 200 gives 150. A child smaller than the view gives 0.
    pos_.x = std::clamp(pos_.x, 0, std::max(0, childSize.width - view.width));
    pos_.y = std::clamp(pos_.y, 0, std::max(0, childSize.height - view.height));
    child->setPos({border - pos_.x, border - pos_.y});
    child->setSize(childSize);
  }

  bool hBar = false, vBar = false;

 private:
  Point pos_;
};

class SplitterHeadless : public HeadlessContainer<MuSplitter> {
 public:
  using HeadlessContainer::HeadlessContainer;
  // Only records whether a drag is in progress between beginDrag and endDrag.
  void beginDrag(int, const kdutil::MouseEvent&) override { captured = true; }
  void endDrag(const kdutil::MouseEvent&) override { captured = false; }
  bool captured = false;
};

// Tabs take a strip controlHeight high and the page sits inside frameMargin; without tabs the
// page is the whole pager.
class PagerHeadless : public HeadlessContainer<MuPager> {
 public:
  using HeadlessContainer::HeadlessContainer;

  void layoutChildren() override {
    // The base layout runs first, and then the selected page is placed over whatever it did.
    MuPager::layoutChildren();
    MuElement* page = getChild(selected());
    if (!page) return;
    Size s = getSize();
    if (type != kTabs) {
      page->setPos({0, 0});
      page->setSize(s);
      return;
    }
    const Metrics& m = metrics();
    // Example: frameMargin 4, controlHeight 24 puts the page at (4, 28).
    page->setPos({m.frameMargin, m.controlHeight + m.frameMargin});
    page->setSize({std::max(0, s.width - 2 * m.frameMargin),
                   std::max(0, s.height - m.controlHeight - 2 * m.frameMargin)});
  }
  // Every page is measured, not just the selected one, so the pager's size stays the same when the
  // page changes.
  int getWidth(int height) override {
    int widest = 0;
    for (int i = 0, n = getChildCount(); i < n; ++i)
      widest = std::max(widest, getChild(i)->getWidth(height - chrome().height));
    return widest + chrome().width;
  }
  int getHeightForWidth(int width) override {
    int highest = 0;
    for (int i = 0, n = getChildCount(); i < n; ++i)
      highest = std::max(highest, getChild(i)->getHeightForWidth(width - chrome().width));
    return highest + chrome().height;
  }

 private:
  Size chrome() {
    if (type != kTabs) return {};
    const Metrics& m = metrics();
    // The width and height that tabs take outside a page. Example: frameMargin 4, controlHeight 24
    // gives (8, 32); without tabs it is (0, 0).
    return {2 * m.frameMargin, m.controlHeight + 2 * m.frameMargin};
  }
};

MuFrame* createFrame(MuContainer* parent, const char* id, const char* title, int type) {
  return presented(new FrameHeadless(parent, id, title, type));
}

MuScroll* createScroll(MuContainer* parent, const char* id, int style) {
  return presented(new ScrollHeadless(parent, id, style));
}

MuSplitter* createSplitter(MuContainer* parent, const char* id, int orientation, bool thin,
                           bool keepSizes) {
  return presented(new SplitterHeadless(parent, id, orientation, thin, keepSizes));
}

MuPager* createPager(MuContainer* parent, const char* id, int type) {
  return presented(new PagerHeadless(parent, id, type));
}

}  // namespace

void installHeadlessContainerCreators(bool install) {
  // With install false, each factory is cleared to nullptr.
  muFrameFactory = install ? createFrame : nullptr;
  muScrollFactory = install ? createScroll : nullptr;
  muSplitterFactory = install ? createSplitter : nullptr;
  muPagerFactory = install ? createPager : nullptr;
}

}  // namespace mui

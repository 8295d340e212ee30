/*
 * Implements the frame, scroll, splitter and pager containers on top of back-end factories. Each
 * create asserts that its factory pointer is set, builds the element through it and passes the
 * result to adopt with the parent. The scroll area works out its preferred size from its child
 * plus the border and bar space. It decides which bars show by trying the vertical bar, then the
 * horizontal bar, then the vertical bar again, because each bar narrows the view for the other.
 * The splitter and pager own their children through unique_ptr entries in a vector. The splitter
 * keeps a minimum and an extent per pane, lays panes end to end along its axis with a sash after
 * each one and lets a drag change one pane's extent; the pager shows only its selected page.
 */
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuCreators.h>

#include <plat/Assertion.h>

#include <algorithm>
#include <cstring>

namespace mui {

// These stay null until assigned, and each create below asserts that its factory is non-null
// before calling it.
MuFrameCreator muFrameFactory = nullptr;
MuScrollCreator muScrollFactory = nullptr;
MuSplitterCreator muSplitterFactory = nullptr;
MuPagerCreator muPagerFactory = nullptr;

// --- MuFrame ----------------------------------------------------------------------------------

MuFrame* MuFrame::create(MuContainer* parent, const char* id, const char* title, int type) {
  PLAT_ASSERT(muFrameFactory);
  return adopt(parent, muFrameFactory(parent, id, title, type));
}

MuFrame::MuFrame(MuElement* parent, const char* id, int type)
    : MuContainerSingle(parent, id),
      type(type),
      margin{metrics().frameMargin, metrics().frameMargin} {}

// A type outside 0..4 prints as Plain, and the margin prints as x,y, so a margin of {4,6} gives
// the line "margin 4,6".
plat::DString MuFrame::dumpState() {
  static const char* const kTypes[] = {"Plain", "Titled", "Header", "Footer", "Bordered"};
  plat::DString out = MuContainerSingle::dumpState();
  out.appendFmt("element Frame\ntype %s\nmargin %d%s%d\n",
                type >= 0 && type < 5 ? kTypes[type] : "Plain", margin.x, ",", margin.y);
  return out;
}

// --- MuScroll ---------------------------------------------------------------------------------

MuScroll* MuScroll::create(MuContainer* parent, const char* id, int style) {
  PLAT_ASSERT(muScrollFactory);
  return adopt(parent, muScrollFactory(parent, id, style));
}

void MuScroll::setMaxSize(Size size) {
  maxWidth = size.width;
  maxHeight = size.height;
}

// The border counts on both sides, hence the doubling. For example, a border of {1,1} with both
// bars 15 wide gives {2+15, 2+15} = {17,17}.
Size MuScroll::frameExtent() {
  Size extent = scrollStyle & kBorder ? borderSize() : Size{};
  extent.width *= 2;
  extent.height *= 2;
  if (scrollStyle & kHorizontal) extent.height += hScrollBarHeight();
  if (scrollStyle & kVertical) extent.width += vScrollBarWidth();
  return extent;
}

// When the area scrolls horizontally, the child is asked for its height at kUnbounded less the
// frame width, so it never has to wrap. Otherwise it is asked at the given width less the frame.
// The sum is capped at maxHeight, and with no child only the frame counts.
int MuScroll::getHeightForWidth(int width) {
  Size frame = frameExtent();
  if (!child) return frame.height;
  int asked = (scrollStyle & kHorizontal ? kUnbounded : width) - frame.width;
  return std::min(child->getHeightForWidth(asked) + frame.height, maxHeight);
}

// This mirrors getHeightForWidth: a vertically scrolling area asks the child's width at an
// unbounded height, and the result is capped at maxWidth.
int MuScroll::getWidth(int height) {
  Size frame = frameExtent();
  if (!child) return frame.width;
  int asked = (scrollStyle & kVertical ? kUnbounded : height) - frame.height;
  return std::min(child->getWidth(asked) + frame.width, maxWidth);
}

// childSize starts equal to the view. Bars that are already true are taken as decided, so passing
// both as false lets this method choose. Vertical is checked first at the full view width, then
// horizontal, then vertical again, because a horizontal bar takes height and can make the child
// overflow. For example, a 200x100 view with a child 150 tall at width 200 gets a vertical bar;
// the view then narrows by the bar's width.
void MuScroll::computeChildSize(Size& view, Size& childSize, bool& hBar, bool& vBar) {
  childSize = view;
  if (!child) return;
  if ((scrollStyle & kVertical) && child->getHeightForWidth(view.width) > view.height) {
    vBar = true;
    view.width -= vScrollBarWidth();
    childSize.width = view.width;
    // The child keeps its full height when that exceeds the view, so the extra part scrolls.
    childSize.height = std::max(childSize.height, child->getHeightForWidth(childSize.width));
  }
  checkHorizontalBar(hBar, vBar, view, childSize);
  checkVerticalBar(vBar, hBar, view, childSize);
}

void MuScroll::checkHorizontalBar(bool& hBar, bool vBar, Size& view, Size& childSize) {
  if (!(scrollStyle & kHorizontal) || hBar || !child) return;
  if (child->getWidth(childSize.height) <= view.width) return;
  hBar = true;
  view.height -= hScrollBarHeight();
  // Without a vertical bar the child must fit the reduced view height; with one, it keeps its
  // taller height and scrolls.
  if (!vBar) childSize.height = view.height;
  childSize.width = std::max(childSize.width, child->getWidth(childSize.height));
}

void MuScroll::checkVerticalBar(bool& vBar, bool hBar, Size& view, Size& childSize) {
  if (!(scrollStyle & kVertical) || vBar || !child) return;
  if (child->getHeightForWidth(childSize.width) <= view.height) return;
  vBar = true;
  view.width -= vScrollBarWidth();
  if (!hBar) childSize.width = view.width;
  childSize.height = std::max(childSize.height, child->getHeightForWidth(childSize.width));
}

plat::DString MuScroll::dumpState() {
  plat::DString out = MuContainerSingle::dumpState();
  out.appendFmt("element Scroll\nstyle %d\n", scrollStyle);
  return out;
}

// --- MuSplitter -------------------------------------------------------------------------------

MuSplitter* MuSplitter::create(MuContainer* parent, const char* id, int orientation, bool thin,
                               bool keepSizes) {
  PLAT_ASSERT(muSplitterFactory);
  return adopt(parent, muSplitterFactory(parent, id, orientation, thin, keepSizes));
}

// Called here so that the pane list is emptied by this class's own override, which a base
// destructor could no longer reach.
MuSplitter::~MuSplitter() {
  removeAllChildren();
}

// This is the pane's preferred length along the axis, measured at the splitter's current cross
// size.
int MuSplitter::naturalExtent(MuElement* e) {
  Size s = getSize();
  return alongX() ? e->getWidth(s.height) : e->getHeightForWidth(s.width);
}

MuElement* MuSplitter::getChild(int index) {
  int i = resolveIndex(index, children.size());
  return i < 0 ? nullptr : children[i].element.get();
}

// The preferred extent becomes both the minimum and the starting extent; a negative one leaves the
// extent at -1. The splitter owns the element from here on.
void MuSplitter::addChild(MuElement* element) {
  PLAT_ASSERT(element);
  int natural = naturalExtent(element);
  children.push_back({natural, natural < 0 ? -1 : natural, std::unique_ptr<MuElement>(element)});
  sendEvent(Changed);
  layoutChildren();
}

// An element that is not a pane is ignored. The element leaves the vector before it is destroyed,
// so the list no longer holds it while its destructor runs.
void MuSplitter::eraseChild(MuElement* element) {
  auto i = std::find_if(children.begin(), children.end(),
                        [element](const Pane& p) { return p.element.get() == element; });
  if (i == children.end()) return;
  std::unique_ptr<MuElement> doomed = std::move(i->element);
  children.erase(i);
  doomed.reset();
  sendEvent(Changed);
  layoutChildren();
}

// Panes are taken from the back, and each element is destroyed after its entry has left the
// vector. No Changed event is sent and no layout follows.
void MuSplitter::removeAllChildren() {
  while (!children.empty()) {
    std::unique_ptr<MuElement> doomed = std::move(children.back().element);
    children.pop_back();
  }
}

// Each pane's minimum is reset to its current preferred extent, and its extent grows to at least
// that. Then a parent that is a container is asked to relayout too.
void MuSplitter::relayout() {
  for (Pane& p : children) {
    int natural = naturalExtent(p.element.get());
    p.minimum = natural;
    p.extent = std::max(p.extent, natural);
    sendEvent(Changed);
    layoutChildren();
  }
  layoutChildren();
  if (auto* parent = dynamic_cast<MuContainer*>(this->parent())) parent->relayout();
}

void MuSplitter::showPane(bool visible, int index) {
  int i = resolveIndex(index, children.size());
  if (i < 0) return;
  children[i].element->show(visible);
  layoutChildren();
}

// The extent is clamped up to the pane's minimum; for example, a minimum of 40 and a requested 25
// give 40. An index that resolveIndex rejects does nothing.
void MuSplitter::setPaneSize(int extent, int index) {
  int i = resolveIndex(index, children.size());
  if (i < 0) return;
  children[i].extent = std::max(extent, children[i].minimum);
  layoutChildren();
  sendEvent(Changed);
}

// The minimum is taken as given, and the extent is raised to at least that minimum.
void MuSplitter::setPaneLimits(int index, int minimum, int extent) {
  int i = resolveIndex(index, children.size());
  if (i < 0) return;
  children[i].minimum = minimum;
  children[i].extent = std::max(extent, minimum);
  sendEvent(Changed);
  layoutChildren();
}

// Hidden panes report 0, so the vector still has one entry per pane.
std::vector<int> MuSplitter::getPaneSizes() {
  std::vector<int> sizes;
  for (Pane& p : children)
    sizes.push_back(p.element->isVisible() ? p.extent : 0);
  return sizes;
}

// There is one offset per gap between panes: the running sum of visible extents plus one sash
// each, while hidden panes add nothing. For example, three visible panes with extents 100 and 80
// and 5-pixel sashes give {105, 190}.
std::vector<int> MuSplitter::sashOffsets() {
  std::vector<int> offsets;
  int sum = 0;
  for (size_t i = 0; i + 1 < children.size(); ++i) {
    bool visible = children[i].element->isVisible();
    sum += (visible ? children[i].extent : 0) + (visible ? sashThickness() : 0);
    offsets.push_back(sum);
  }
  return offsets;
}

// The index must lie in 0..count-2, one for each sash. A visible pane's sash starts at its placed
// position plus its extent.
int MuSplitter::sashPosition(int index) {
  PLAT_ASSERT(index >= 0);
  PLAT_ASSERT(index < (int)children.size() - 1);
  MuElement* e = children[index].element.get();
  if (!e->isVisible()) return children[index].extent;
  Point p = e->getPos();
  return (alongX() ? p.x : p.y) + children[index].extent;
}

int MuSplitter::sashThicknessAt(int index) {
  PLAT_ASSERT(index >= 0);
  PLAT_ASSERT(index < (int)children.size() - 1);
  return children[index].element->isVisible() ? sashThickness() : 0;
}

// A sash is the gap between the end of pane i as placed and the start of pane i+1. For example,
// with pane 0 at 0 and 100 long and pane 1 at 105, any c from 100 to 104 returns 0.
int MuSplitter::sashAt(int c) {
  if (children.size() < 2) return -1;
  for (size_t i = 0; i + 1 < children.size(); ++i) {
    MuElement* e = children[i].element.get();
    MuElement* next = children[i + 1].element.get();
    Point p = e->getPos(), np = next->getPos();
    int end = (alongX() ? p.x : p.y) + extentAlong(e->getSize());
    if (c >= end && c < (alongX() ? np.x : np.y)) return static_cast<int>(i);
  }
  return -1;
}

// This finds the nearest visible pane before index; an index past the end starts the search from
// the last pane.
int MuSplitter::previousVisiblePane(int index) {
  for (int i = std::min(index, static_cast<int>(children.size())) - 1; i >= 0; --i)
    if (children[i].element->isVisible()) return i;
  return -1;
}

// This is the room the visible panes after index need: each one's minimum plus a sash.
int MuSplitter::minExtentAfter(int index) {
  int sum = 0;
  for (size_t i = index + 1; i < children.size(); ++i)
    if (children[i].element->isVisible()) sum += children[i].minimum + sashThickness();
  return sum;
}

void MuSplitter::placeAt(Pane& pane, int pos, int extent, int cross) {
  if (alongX()) {
    pane.element->setPos({pos, 0});
    pane.element->setSize({extent, cross});
  } else {
    pane.element->setPos({0, pos});
    pane.element->setSize({cross, extent});
  }
}

// The last visible pane takes whatever remains. Earlier panes use their stored extent, cut only
// when mayShrink holds.
void MuSplitter::layoutChildren() {
  Size size = getSize();
  const int total = extentAlong(size);
  const int cross = alongX() ? size.height : size.width;
  int last = -1, minimums = 0, visible = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i].element->isVisible()) continue;
    last = static_cast<int>(i);
    minimums += children[i].minimum;
    ++visible;
  }
  // Shrinking happens only when the splitter is shown, keepSizes is off and the total fits every
  // visible minimum plus a sash each.
  const bool mayShrink = isShown() && !keepSizes && total >= minimums + sashThickness() * visible;
  int pos = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    Pane& pane = children[i];
    if (!pane.element->isVisible()) continue;
    int rest = total - pos;
    int extent = static_cast<int>(i) == last ? rest : pane.extent;
    if (mayShrink) {
      // A pane is cut to leave room for the minimums after it, never below its own minimum, and
      // its stored extent changes. For example, with a total of 300, 5-pixel sashes, extents 280
      // and 100 and minimums 50: pane 0 gets room 300-55 = 245, and pane 1 takes the remaining 50.
      int room = rest - minExtentAfter(static_cast<int>(i));
      if (room < extent) {
        extent = std::max(room, pane.minimum);
        pane.extent = extent;
        sendEvent(Changed);
      }
    }
    placeAt(pane, pos, extent, cross);
    pos += extent + sashThickness();
  }
}

// Along the axis this sums extents when keepSizes is set, else minimums; across it, it takes the
// widest child at height -1. Sashes are counted between every pair of panes, hidden panes
// included.
int MuSplitter::getWidth(int height) {
  int along = 0, crossMax = 0;
  for (Pane& p : children) {
    if (alongX())
      along += keepSizes ? p.extent : p.minimum;
    else
      crossMax = std::max(crossMax, p.element->getWidth(-1));
  }
  int sashes = sashThickness() * (static_cast<int>(children.size()) - 1);
  return (alongX() ? along : crossMax) + sashes;
}

// This is the same rule as getWidth, with the axes swapped.
int MuSplitter::getHeightForWidth(int width) {
  int along = 0, crossMax = 0;
  for (Pane& p : children) {
    if (!alongX())
      along += keepSizes ? p.extent : p.minimum;
    else
      crossMax = std::max(crossMax, p.element->getHeightForWidth(-1));
  }
  int sashes = sashThickness() * (static_cast<int>(children.size()) - 1);
  return (alongX() ? crossMax : along) + sashes;
}

// While no drag is running, every event except leave re-picks the sash under the pointer; sash_ is
// the index of the pane before that sash. A press on a sash records the pointer and that pane's
// extent. Each move then sets the extent to the start extent plus the pointer's travel, at least
// the pane's minimum. For example, a press at 120 on a pane of 100 followed by a move to 150 gives
// 130.
bool MuSplitter::mouseEvent(const kdutil::MouseEvent& event) {
  const int c = alongX() ? event.x : event.y;
  if (!dragging_ && event.type != kdutil::MouseEvent::kLeave) sash_ = sashAt(c);
  switch (event.type) {
    case kdutil::MouseEvent::kPress:
      if (sash_ < 0 || dragging_) return false;
      dragging_ = true;
      dragStart_ = c;
      dragStartExtent_ = children[sash_].extent;
      beginDrag(dragStartExtent_, event);
      return true;
    case kdutil::MouseEvent::kRelease:
      if (dragging_) {
        endDrag(event);
        sash_ = -1;
      }
      dragging_ = false;
      return true;
    case kdutil::MouseEvent::kMove: {
      if (sash_ < 0) return false;
      if (!dragging_) {
        hoverSash(event);
        return true;
      }
      Pane& pane = children[sash_];
      int extent = c + dragStartExtent_ - dragStart_;
      // An unchanged extent skips layout and leaves the event unconsumed.
      if (extent == pane.extent) return false;
      pane.extent = std::max(extent, pane.minimum);
      layoutChildren();
      sendEvent(Changed);
      Size s = getSize();
      invalidate(rfb::Rect(0, 0, s.width, s.height));
      return true;
    }
    default:
      return false;
  }
}

plat::DString MuSplitter::dumpState() {
  plat::DString out = MuContainer::dumpState();
  // No empty line: it would end the automation reply there, and the client would read the rest
  // as the replies to its next commands.
  out.append("element Splitter\n");
  return out;
}

// --- MuPager ----------------------------------------------------------------------------------

MuPager* MuPager::create(MuContainer* parent, const char* id, int type) {
  PLAT_ASSERT(muPagerFactory);
  return adopt(parent, muPagerFactory(parent, id, type));
}

// As in the splitter, the pages are emptied through this class's own override.
MuPager::~MuPager() {
  removeAllChildren();
}

MuElement* MuPager::getChild(int index) {
  int i = resolveIndex(index, pages.size());
  return i < 0 ? nullptr : pages[i].element.get();
}

// The page is only stored, with an empty title; its visibility is set by the next layoutChildren.
void MuPager::addChild(MuElement* element) {
  PLAT_ASSERT(element);
  pages.push_back({std::unique_ptr<MuElement>(element), {}});
}

// The element must be a page. The selection moves back by one when a page at or before it goes,
// and stays at 0 at the bottom. For example, with page 2 selected, removing page 1 selects 1;
// removing page 0 while 0 is selected keeps 0.
void MuPager::eraseChild(MuElement* element) {
  auto i = std::find_if(pages.begin(), pages.end(),
                        [element](const Page& p) { return p.element.get() == element; });
  PLAT_ASSERT(i != pages.end());
  int k = static_cast<int>(i - pages.begin());
  if (selected_ >= k) selected_ = std::max(selected_ - 1, 0);
  std::unique_ptr<MuElement> doomed = std::move(i->element);
  pages.erase(i);
}

void MuPager::removeAllChildren() {
  while (!pages.empty()) {
    std::unique_ptr<MuElement> doomed = std::move(pages.back().element);
    pages.pop_back();
  }
  selected_ = 0;
}

// The title is assigned only when it differs, but pageTitleChanged fires for the found page either
// way. An element that is not a page does nothing.
void MuPager::setPageTitle(MuElement* element, const char* title) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].element.get() != element) continue;
    if (!(pages[i].title == title)) pages[i].title = title;
    pageTitleChanged(static_cast<int>(i));
    return;
  }
}

const char* MuPager::pageTitle(int index) const {
  return isValid(index) ? pages[index].title.c_str() : nullptr;
}

void MuPager::selectPage(int i) {
  PLAT_ASSERT(isValid(i));
  selected_ = i;
  layoutChildren();
  sendEvent(Changed);
}

void MuPager::select(int index) {
  if (!isValid(index)) return;
  selected_ = index;
  layoutChildren();
  selectionChanged();
}

void MuPager::layoutChildren() {
  for (size_t i = 0; i < pages.size(); ++i)
    pages[i].element->show(static_cast<int>(i) == selected_);
}

plat::DString MuPager::dumpState() {
  plat::DString out = MuContainer::dumpState();
  out.appendFmt("element Pager\npage %d\n", selected_);
  return out;
}

// Writes one "index:title" line per page, and a null title prints as empty.
plat::DString MuPager::dumpItems() {
  plat::DString out;
  for (size_t i = 0; i < pages.size(); ++i)
    out.appendFmt("%d:%s\n", static_cast<int>(i),
                  pages[i].title.c_str() ? pages[i].title.c_str() : "");
  return out;
}

// Only "select" with an argument is handled. A valid index selects the page as select does, while
// an invalid one changes nothing; Changed is still sent and true returned.
bool MuPager::performAction(const char* action, const char* argument) {
  if (!isActive() || !isAction(action, "select") || !argument) return false;
  int n = actionArgument(argument);
  if (isValid(n)) {
    selected_ = n;
    layoutChildren();
    selectionChanged();
  }
  sendEvent(Changed);
  return true;
}

}  // namespace mui

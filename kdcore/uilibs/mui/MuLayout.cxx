/*
 * Makes layouts through an installed factory and spacers directly, keeps each layout's children as
 * owned entries with a mode and a size, and sizes and places them along one axis. Measuring with
 * getWidth or getHeightForWidth only asks children for extents through alongOf and crossOf and
 * moves nothing. layoutChildren then sets every visible child's position and size from the
 * layout's current size, and stores each natural child's measured extent back into its entry. A
 * mode is a sizing in the low four bits plus a cross alignment in the next four; moveChild
 * reorders and re-lays out, and checkLayout reports children that run past the layout's extent.
 */
#include <mui/MuCreators.h>
#include <mui/MuLayout.h>
#include <mui/MuSpacer.h>

#include <plat/Assertion.h>

#include <algorithm>

namespace mui {

MuLayoutCreator muLayoutFactory = nullptr;

MuLayout* MuLayout::create(MuContainer* parent, const char* id, int orientation) {
  // Without an installed factory this asserts.
  PLAT_ASSERT(muLayoutFactory);
  return adopt(parent, muLayoutFactory(parent, id, orientation));
}

MuSpacer* MuSpacer::create(MuContainer* container, int naturalWidth, int naturalHeight) {
  return adopt(container, new MuSpacer(container, naturalWidth, naturalHeight));
}

MuLayout::MuLayout(MuElement* parent, const char* id, int orientation)
    : MuContainer(parent, id), spacing(metrics().spacing), orientation_(orientation) {}

MuLayout::~MuLayout() {
  removeAllChildren();
}

MuLayout::Entries::iterator MuLayout::find(MuElement* element) {
  return std::find_if(children.begin(), children.end(),
                      [element](const Entry& e) { return e.element.get() == element; });
}

// Asserts that the element is a child. The size is a pixel extent for kFixed and a weight for
// kStretch; for kNatural, layoutChildren overwrites it with the measured extent.
void MuLayout::setChildMode(MuElement* element, int mode, int size) {
  auto i = find(element);
  PLAT_ASSERT_MSG(i != children.end(), "Element '%s' is not a child of '%s'",
                  element ? element->getPath().c_str() : "(null)", getPath().c_str());
  i->mode = mode;
  i->size = size;
}

// A non-child, null included, gives -1.
int MuLayout::childMode(MuElement* element) const {
  for (const Entry& e : children)
    if (e.element.get() == element) return e.mode;
  return -1;
}

void MuLayout::moveChild(MuElement* element, int where, MuElement* reference) {
  auto i = find(element);
  PLAT_ASSERT(i != children.end());
  // Taken out before the reference is looked up, so a reference equal to the element, or not a
  // child, is not found and the element goes to the back; kBack and unknown places append too.
  Entry moved = std::move(*i);
  children.erase(i);
  auto at = children.end();
  if (where == kFront) {
    at = children.begin();
  } else if (where == kBefore || where == kAfter) {
    at = find(reference);
    if (at != children.end() && where == kAfter) ++at;
  }
  children.insert(at, std::move(moved));
  // The back-end re-stacks first, then every child is placed again in the new order.
  childOrderChanged();
  layoutChildren();
}

void MuLayout::addIndent(bool stretchRest) {
  MuSpacer* spacer = MuSpacer::create(this, 0, 0);
  // Fixed at indent minus spacing, so that spacer plus the spacing after it spans the indent:
  // indent 20, spacing 6 gives 14.
  setChildMode(spacer, kFixed, metrics().indent - spacing);
  // Later children start in kStretch with size 1, the weight addChild gives, so they share the
  // rest equally.
  if (stretchRest) defaultMode = kStretch;
}

MuElement* MuLayout::getChild(int index) {
  // A negative result from resolveIndex gives null.
  int i = resolveIndex(index, children.size());
  return i < 0 ? nullptr : children[i].element.get();
}

void MuLayout::addChild(MuElement* element) {
  PLAT_ASSERT(element);
  // The layout owns the element from here; its mode is defaultMode as it is now.
  children.push_back({std::unique_ptr<MuElement>(element), defaultMode, 1});
}

void MuLayout::eraseChild(MuElement* element) {
  auto i = find(element);
  // An element that is not a child is left alone.
  if (i == children.end()) return;
  // Out of the list first: the element's destruction may ask the layout about its children.
  std::unique_ptr<MuElement> doomed = std::move(i->element);
  children.erase(i);
}

void MuLayout::removeAllChildren() {
  while (!children.empty()) {
    // Children go last first, each out of the list before it is destroyed, as in eraseChild.
    std::unique_ptr<MuElement> doomed = std::move(children.back().element);
    children.pop_back();
  }
}

int MuLayout::alongOf(MuElement* e, int cross) const {
  // Along a vertical layout is a height for a given width; along a horizontal one, a width for a
  // given height.
  return orientation_ == kVertical ? e->getHeightForWidth(cross) : e->getWidth(cross);
}

int MuLayout::crossOf(MuElement* e, int along) const {
  return orientation_ == kVertical ? e->getWidth(along) : e->getHeightForWidth(along);
}

// Sums natural extents, fixed sizes and the gaps between visible children; stretched children get
// the largest extent-per-weight times the total weight, so each gets at least its natural extent.
// Weights 1 and 3 with extents 30 and 60 give shares 30 and 20, so 30 × 4 = 120.
int MuLayout::measureAlong(int cross) {
  int n = 0, sum = 0, largestShare = 0, weights = 0;
  for (Entry& e : children) {
    if (!e.element->isVisible()) continue;
    ++n;
    // Any sizing other than natural or fixed counts as stretched here.
    int sizing = e.mode & 0xF;
    if (sizing == kNatural) {
      sum += alongOf(e.element.get(), cross);
    } else if (sizing == kFixed) {
      sum += e.size;
    } else {
      if (e.size > 0)
        largestShare = std::max(largestShare, alongOf(e.element.get(), cross) / e.size);
      weights += e.size;
    }
  }
  return sum + (n - 1) * spacing + largestShare * weights;
}

// Natural children are measured at their least along extent (alongOf at 0); stretched ones at
// their share of what is left of along. Along 200, three visible, spacing 10, used 50, weights 2:
// free is 200 − 20 − 50 = 130, so weight 1 gets 65.
int MuLayout::measureCross(int along) {
  int n = 0, used = 0, widest = 0, weights = 0;
  for (Entry& e : children) {
    if (!e.element->isVisible()) continue;
    ++n;
    int sizing = e.mode & 0xF;
    if (sizing == kStretch) {
      weights += e.size;
      continue;
    }
    // Natural children at their least extent; fixed ones (and unknown sizings) at their size.
    int extent = sizing == kNatural ? alongOf(e.element.get(), 0) : e.size;
    widest = std::max(widest, crossOf(e.element.get(), extent));
    used += extent;
  }
  if (weights > 0) {
    for (Entry& e : children) {
      if (!e.element->isVisible() || (e.mode & 0xF) != kStretch) continue;
      int extent = (along - (n - 1) * spacing - used) * e.size / weights;
      widest = std::max(widest, crossOf(e.element.get(), extent));
    }
  }
  return widest;
}

int MuLayout::getHeightForWidth(int width) {
  if (orientation_ == kVertical) return measureAlong(width);
  if (orientation_ == kHorizontal) return measureCross(width);
  return 0;
}

int MuLayout::getWidth(int height) {
  if (orientation_ == kHorizontal) return measureAlong(height);
  if (orientation_ == kVertical) return measureCross(height);
  return 0;
}

void MuLayout::layoutChildren() {
  // Other orientations place nothing, and both measures return 0 for them.
  if (orientation_ != kVertical && orientation_ != kHorizontal) return;
  const bool vertical = orientation_ == kVertical;
  Size size = getSize();
  const int along = vertical ? size.height : size.width;
  const int cross = vertical ? size.width : size.height;

  int n = 0, used = 0, weights = 0;
  for (Entry& e : children) {
    if (!e.element->isVisible()) continue;
    ++n;
    int sizing = e.mode & 0xF;
    if (sizing == kNatural) {
      // The measured extent replaces the entry's size, so the second pass reads it there.
      e.size = alongOf(e.element.get(), cross);
      used += e.size;
    } else if (sizing == kFixed) {
      used += e.size;
    } else if (sizing == kStretch) {
      weights += e.size;
    }
  }
  // Clamped at 0: when space is short, stretched children get nothing while natural and fixed ones
  // keep their extents and may overflow, which checkLayout reports.
  const int free = std::max(0, along - (n - 1) * spacing - used);

  int pos = 0;
  for (Entry& e : children) {
    if (!e.element->isVisible()) continue;
    int extent = e.size;
    // Integer division truncates: free 100 and three weight-1 children give 33 each, leaving 1
    // unused at the end.
    if ((e.mode & 0xF) == kStretch) extent = weights > 0 ? e.size * free / weights : 0;
    int alignment = e.mode & 0xF0;
    int crossExtent = cross, crossPos = 0;
    // kFill takes the whole cross extent; otherwise the child takes its natural cross extent when
    // smaller, at 0 for kStart and any unknown alignment.
    if (alignment != kFill) {
      int natural = crossOf(e.element.get(), extent);
      if (natural < cross) {
        crossExtent = natural;
        if (alignment == kEnd)
          crossPos = cross - natural;
        else if (alignment == kCentre)
          crossPos = (cross - natural) / 2;
      }
    }
    if (vertical) {
      e.element->setPos({crossPos, pos});
      e.element->setSize({crossExtent, extent});
    } else {
      e.element->setPos({pos, crossPos});
      e.element->setSize({extent, crossExtent});
    }
    pos += extent + spacing;
  }
}

// Overflow is measured from the children's current sizes, not their wanted ones; once the sum
// passes the extent, every later visible child is reported too. Any orientation other than
// vertical is checked as horizontal.
void MuLayout::checkLayout(MuLayoutCheckObserver* reporter) {
  const bool vertical = orientation_ == kVertical;
  Size size = getSize();
  const int extent = vertical ? size.height : size.width;
  int sum = 0;
  for (Entry& e : children) {
    if (!e.element->isVisible()) continue;
    Size s = e.element->getSize();
    sum += vertical ? s.height : s.width;
    if (sum > extent) {
      plat::DString text(
          vertical ? "Overflowing V layout by %d units" : "Overflowing H layout by %d units",
          sum - extent);
      reporter->report(e.element.get(), text.c_str());
    }
    // Spacing is added after the check, so trailing spacing never counts as overflow.
    sum += spacing;
  }
  MuContainer::checkLayout(reporter);
}

plat::DString MuLayout::dumpState() {
  plat::DString out = MuContainer::dumpState();
  // Any orientation other than vertical is written as Horizontal.
  out.appendFmt("element Layout\ntype %s\n", orientation_ == kVertical ? "Vertical" : "Horizontal");
  return out;
}

}  // namespace mui

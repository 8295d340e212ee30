/*
 * Keeps screen damage as one copied region with one delta, plus changed pixels. addCopied holds a
 * run of copies with the same delta as pending. flushPendingCopy folds that pending copy into
 * copied_, either by chaining it onto copied_ or by turning the smaller of the two copies into
 * changed pixels. addChanged and getUpdateInfo flush before they touch the state, so events keep
 * their order.
 */
#include <rfb/UpdateTracker.h>

namespace rfb {

void UpdateInfo::clip(const Region& k) {
  copied.intersect(k);
  if (!copied.isEmpty()) {
    Region kept = copied.translated(-copyDelta).intersect(k).translate(copyDelta);
    changed.unite(copied.subtract(kept));
    copied.moveAssign(kept);
  }
  if (copied.isEmpty()) copyDelta = Point();
  changed.intersect(k);
}

void SimpleUpdateTracker::addChanged(const Region& region) {
  if (region.isEmpty()) return;
  // The pending copy must be applied before this damage, or later pixels would be copied over it.
  flushPendingCopy();
  changed_.unite(region);
}

void SimpleUpdateTracker::addCopied(const Region& dst, Point delta) {
  if (dst.isEmpty()) return;
  if (!pendingCopy_.isEmpty() && delta == pendingDelta_ &&
      !dst.translated(-delta).intersects(pendingCopy_)) {
    pendingCopy_.unite(dst);
    return;
  }
  flushPendingCopy();
  pendingCopy_ = dst;
  pendingDelta_ = delta;
}

void SimpleUpdateTracker::flushPendingCopy() {
  if (pendingCopy_.isEmpty()) return;
  const Region& p = pendingCopy_;
  Point pd = pendingDelta_;
  Region src = p.translated(-pd);
  // Example: copied_ (10,0)-(20,10) with delta (10,0), then pending (20,0)-(30,10) with the same
  // delta. x is all of copied_, copied_ becomes (20,0)-(30,10) with delta (20,0), and
  // (10,0)-(20,10) turns changed.
  Region x = src.intersected(copied_);
  if (!x.isEmpty()) {
    // A copy of a copy: one copy straight from the first source.
    copyChanged(x, pd);
    Region xd = x.translated(pd);
    changed_.unite(p.united(copied_).subtract(xd));
    copied_.moveAssign(xd);
    copyDelta_ = copyDelta_ + pd;
  } else {
    // Independent copies: the larger one by the area of its extents is kept.
    if (p.extents().area() < copied_.extents().area()) {
      changed_.unite(p);
    } else {
      copyChanged(src, pd);
      changed_.unite(copied_);
      copied_ = p;
      copyDelta_ = pd;
    }
  }
  pendingCopy_.clear();
  pendingDelta_ = Point();
}

void SimpleUpdateTracker::getUpdateInfo(UpdateInfo& out, const Region& clip) {
  flushPendingCopy();
  out.copied = copied_;
  out.copyDelta = copyDelta_;
  out.changed = changed_;
  // Copied pixels outside the clip lose their copy here, so they stay behind as changed.
  changed_.unite(copied_).subtract(clip);
  copied_.clear();
  copyDelta_ = Point();
  out.clip(clip);
}

void SimpleUpdateTracker::clear() {
  copied_.clear();
  changed_.clear();
  pendingCopy_.clear();
  copyDelta_ = pendingDelta_ = Point();
}

void SimpleUpdateTracker::copyChanged(const Region& region, Point delta) {
  changed_.unite(region.intersected(changed_).translate(delta));
}

}  // namespace rfb

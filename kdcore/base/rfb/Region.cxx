/*
 * Wraps a pixman 16-bit region. Each 32-bit rectangle is saturated to the 16-bit plane on the way
 * in, and each pixman call that can allocate is checked by assertion. The set operations either
 * work in place or build a fresh result from both operands. read and write carry a region through
 * a stream as a count, the extents and, for two or more boxes, the boxes; read can resume across
 * calls through its progress argument. write uses roundToGrid to fit the 16-bit count.
 * RectIterator and TileIterator keep a span over the region's boxes, so the region must not change
 * while one is in use.
 */
#include <plat/Assertion.h>
#include <rfb/Region.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace rfb {

namespace {

// Saturates instead of wrapping: 40000 becomes 32767 and -40000 becomes -32768, so a rectangle
// partly off the plane keeps its in-range part.
int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, SHRT_MIN, SHRT_MAX));
}

bool boxEmpty(const RgnRect& b) {
  return b.x1 >= b.x2 || b.y1 >= b.y2;
}

// pixman reports a failed allocation by returning false and leaving a broken region.
void checkAlloc(pixman_bool_t p) {
  PLAT_ASSERT(p);
}

// Rounds towards minus infinity for b > 0. For example, floorDiv(-5, 4) traces as -((5 + 3) / 4) =
// -2, where C's -5 / 4 gives -1; roundToGrid needs this so that negative coordinates snap outwards
// too.
int64_t floorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

// A rectangle wholly past the range comes out empty: Rect(40000, 0, 50000, 10) clamps to x1 = x2 =
// 32767.
RgnRect toRgnRect(const Rect& r) {
  return RgnRect{clamp16(r.x1), clamp16(r.y1), clamp16(r.x2), clamp16(r.y2)};
}

// For example, 37 with 8 gives 32, and -37 with 8 gives -37 - (-5) = -32.
int roundDownToMultiple(int a, int multipleOf) {
  PLAT_ASSERT(multipleOf > 0);
  return a - a % multipleOf;
}

Region::Region(const Rect& r) {
  RgnRect b = toRgnRect(r);
  // An empty box takes the plain init, so the region is pixman's standard empty one rather than a
  // one-box region with empty extents.
  if (boxEmpty(b))
    pixman_region_init(&rgn_);
  else
    pixman_region_init_with_extents(&rgn_, &b);
}

Region::Region(const Region& o) {
  // pixman_region_copy needs an initialised destination, so the empty init comes first.
  pixman_region_init(&rgn_);
  checkAlloc(pixman_region_copy(&rgn_, &o.rgn_));
}

Region& Region::operator=(const Region& o) {
  checkAlloc(pixman_region_copy(&rgn_, &o.rgn_));
  return *this;
}

void Region::reset(const RgnRect& box) {
  // fini releases any box array; with none, the extents alone describe the single box.
  pixman_region_fini(&rgn_);
  if (boxEmpty(box))
    pixman_region_init(&rgn_);
  else
    pixman_region_init_with_extents(&rgn_, &box);
}

void Region::clear() {
  pixman_region_fini(&rgn_);
  pixman_region_init(&rgn_);
}

void Region::moveAssign(Region& o) noexcept {
  // Without this check, fini would free the box array that is about to be taken from o, which is
  // this same region. o is re-initialised to empty so that its destructor cannot free the moved
  // array a second time.
  if (this == &o) return;
  pixman_region_fini(&rgn_);
  rgn_ = o.rgn_;
  pixman_region_init(&o.rgn_);
}

Region& Region::unite(const Region& o) {
  checkAlloc(pixman_region_union(&rgn_, &rgn_, &o.rgn_));
  return *this;
}

Region& Region::unite(const Rect& r) {
  RgnRect b = toRgnRect(r);
  // Rectangles that are empty or clamped to nothing are skipped. pixman takes the box as origin
  // plus size, hence x2 - x1.
  if (!boxEmpty(b))
    checkAlloc(pixman_region_union_rect(&rgn_, &rgn_, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1));
  return *this;
}

Region& Region::intersect(const Region& o) {
  checkAlloc(pixman_region_intersect(&rgn_, &rgn_, &o.rgn_));
  return *this;
}

Region& Region::intersect(const Rect& r) {
  RgnRect b = toRgnRect(r);
  // Intersecting with nothing gives nothing, so the region is emptied without calling pixman.
  if (boxEmpty(b)) {
    clear();
    return *this;
  }
  checkAlloc(pixman_region_intersect_rect(&rgn_, &rgn_, b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1));
  return *this;
}

Region& Region::subtract(const Region& o) {
  checkAlloc(pixman_region_subtract(&rgn_, &rgn_, &o.rgn_));
  return *this;
}

Region& Region::subtract(const Rect& r) {
  RgnRect b = toRgnRect(r);
  if (boxEmpty(b)) return *this;
  // The rectangle as a one-box region on the stack, the form pixman_region_subtract takes.
  pixman_region16_t other;
  pixman_region_init_with_extents(&other, &b);
  checkAlloc(pixman_region_subtract(&rgn_, &rgn_, &other));
  return *this;
}

Region Region::united(const Region& o) const {
  Region r;
  // r starts as the empty region, and pixman writes the result into it from both operands
  // directly.
  checkAlloc(pixman_region_union(&r.rgn_, &rgn_, &o.rgn_));
  return r;
}

Region Region::intersected(const Region& o) const {
  Region r;
  checkAlloc(pixman_region_intersect(&r.rgn_, &rgn_, &o.rgn_));
  return r;
}

Region Region::subtracted(const Region& o) const {
  Region r;
  checkAlloc(pixman_region_subtract(&r.rgn_, &rgn_, &o.rgn_));
  return r;
}

Region& Region::translate(Point d) {
  // Beyond +-2^17 every box leaves the 16-bit range anyway; keep pixman's sums in range.
  constexpr int lim = 1 << 17;
  // For example, a shift of 200000 is cut to 131072. Every box then starts at or beyond 98304,
  // well past 32767, so pixman clips it away just as the full shift would.
  pixman_region_translate(&rgn_, std::clamp(d.x, -lim, lim), std::clamp(d.y, -lim, lim));
  return *this;
}

Region::Overlap Region::test(const Rect& r) const {
  RgnRect b = toRgnRect(r);
  // An empty region, or a rectangle clamped to nothing, is Outside without asking pixman. The cast
  // below relies on Overlap taking pixman's values.
  if (boxEmpty(b) || isEmpty()) return Outside;
  return static_cast<Overlap>(
      pixman_region_contains_rectangle(const_cast<pixman_region16_t*>(&rgn_), &b));
}

bool Region::contains(Point p) const {
  // A point off the 16-bit plane lies in no box, and passing it on would truncate it onto the
  // plane.
  if (p.x < SHRT_MIN || p.x > SHRT_MAX || p.y < SHRT_MIN || p.y > SHRT_MAX) return false;
  return pixman_region_contains_point(const_cast<pixman_region16_t*>(&rgn_), p.x, p.y, nullptr);
}

bool Region::intersects(const Region& o) const {
  if (isEmpty() || o.isEmpty()) return false;
  const RgnRect &a = rgn_.extents, &b = o.rgn_.extents;
  // Cheap tests come first. Disjoint extents rule out overlap. Two regions without box arrays are
  // single boxes and overlap exactly when their extents do. Only otherwise is the intersection
  // built.
  if (a.x2 <= b.x1 || b.x2 <= a.x1 || a.y2 <= b.y1 || b.y2 <= a.y1) return false;
  if (!rgn_.data && !o.rgn_.data) return true;
  return !intersected(o).isEmpty();
}

std::span<const RgnRect> Region::boxes() const& {
  int n = 0;
  // For a region without a box array, pixman reports the extents as the one box; for an empty
  // region the count is 0.
  const RgnRect* b = pixman_region_rectangles(const_cast<pixman_region16_t*>(&rgn_), &n);
  return std::span<const RgnRect>(b, n);
}

int64_t Region::area() const {
  // The sum is 64-bit because one 65535 by 65535 box is already past the int range.
  int64_t a = 0;
  for (const RgnRect& b : boxes())
    a += int64_t{b.x2 - b.x1} * (b.y2 - b.y1);
  return a;
}

namespace {

// Owned box data of at least n boxes, reusing the region's own when it is large enough.
pixman_region16_data_t* ensureData(pixman_region16_t& rgn, long n) {
  // A reused array keeps its old numRects and the extents stay untouched; callers set both. A new
  // block comes from malloc, to pair with the free that pixman_region_fini applies to box data,
  // and the old data is released only once the new block exists.
  if (rgn.data && rgn.data->size >= n) return rgn.data;
  size_t bytes = sizeof(pixman_region16_data_t) + sizeof(RgnRect) * static_cast<size_t>(n);
  auto* d = static_cast<pixman_region16_data_t*>(std::malloc(bytes));
  PLAT_ASSERT(d);
  d->size = n;
  d->numRects = 0;
  pixman_region_fini(&rgn);
  rgn.data = d;
  return d;
}

RgnRect* boxArray(pixman_region16_data_t* d) {
  // The boxes follow the data header directly, as in pixman's layout.
  return reinterpret_cast<RgnRect*>(d + 1);
}

// What pixman's self-check leaves out: the first box may not be empty and bands may not overlap.
bool validBands(const RgnRect* b, int n) {
  if (n > 0 && boxEmpty(b[0])) return false;
  // For example, (0,0)-(10,5) followed by (0,3)-(10,8) fails: the y1 values differ, and 3 < 5.
  for (int i = 1; i < n; ++i)
    if (b[i].y1 != b[i - 1].y1 && b[i].y1 < b[i - 1].y2) return false;
  return true;
}

}  // namespace

void Region::setExtentsAndBoxes(const RgnRect& extents, int n, const RgnRect* boxes) {
  if (n <= 0) {
    // An array with capacity belongs to this region and is marked empty in place. The
    // zero-capacity case is not written to, so it goes through clear().
    if (rgn_.data && rgn_.data->size) {
      rgn_.data->numRects = 0;
      rgn_.extents = RgnRect{0, 0, 0, 0};
    } else {
      clear();
    }
    return;
  }
  if (n == 1) {
    // A single box is the extents, so reset drops any box array.
    reset(extents);
    return;
  }
  // The boxes are copied unchecked; banding and extents are the caller's guarantee.
  pixman_region16_data_t* d = ensureData(rgn_, n);
  std::memcpy(boxArray(d), boxes, sizeof(RgnRect) * n);
  d->numRects = n;
  rgn_.extents = extents;
}

Region Region::fromRange(const Rect* rects, size_t n) {
  if (n == 0) return Region();
  if (n == 1) return Region(rects[0]);
  // Halving keeps each union between regions of similar size. Five rects split into 2 and 3, and
  // the 3 into 1 and 2.
  Region a = fromRange(rects, n / 2);
  a.unite(fromRange(rects + n / 2, n - n / 2));
  return a;
}

Region Region::fromRects(std::span<const Rect> rects) {
  return fromRange(rects.data(), rects.size());
}

void Region::addRects(std::span<const Rect> rects) {
  Region r = fromRects(rects);
  // An empty target takes the built region by move and skips a union.
  if (isEmpty())
    moveAssign(r);
  else
    unite(r);
}

Region Region::roundToGrid(Point cell, Point origin) const {
  PLAT_ASSERT(cell.x > 0 && cell.y > 0);
  std::vector<Rect> rects;
  rects.reserve(boxes().size());
  // For cell 16 and origin 3, x1 = 2 snaps to 3 + floorDiv(-1, 16) * 16 = -13.
  auto down = [](int v, int o, int c) { return o + floorDiv(int64_t{v} - o, c) * c; };
  // This is the ceiling as a negated floor. For cell 16 and origin 0, x2 = 20 gives 0 -
  // floorDiv(-20, 16) * 16 = 0 - (-2) * 16 = 32.
  auto up = [](int v, int o, int c) { return o - floorDiv(int64_t{o} - v, c) * c; };
  for (const RgnRect& b : boxes()) {
    // Widening can pass 32767, so the 64-bit results are saturated again.
    RgnRect g{clamp16(down(b.x1, origin.x, cell.x)), clamp16(down(b.y1, origin.y, cell.y)),
              clamp16(up(b.x2, origin.x, cell.x)), clamp16(up(b.y2, origin.y, cell.y))};
    rects.push_back(toRect(g));
  }
  // The widened boxes may overlap, so the result is rebuilt by union and not copied as boxes.
  return fromRects(rects);
}

// While a read is in progress the region is empty but owns box data laid out as: the boxes read
// so far, then (second to last) the count and (last) the extents from the stream. So a read
// left unfinished never exposes boxes that were not checked.
int Region::read(rdr::InStream& is, int& progress) {
  auto s16 = [&] { return static_cast<int16_t>(is.readU16()); };
  if (progress < 0) {
    int count = is.readU16();
    RgnRect ext;
    ext.x1 = s16(), ext.y1 = s16(), ext.x2 = s16(), ext.y2 = s16();
    // The checkpoint follows a complete header, just as it follows each complete box below.
    is.setCheckpoint();
    // Counts 0 and 1 carry the region in the extents alone, and the return value comes from the
    // result. An empty extents box with count 1 yields 0.
    if (count < 2) {
      reset(ext);
      progress = -1;
      return isEmpty() ? 0 : 1;
    }
    // For count 5 the array has 7 slots: boxes 0..4, then the count in slot 5 and the extents in
    // slot 6.
    pixman_region16_data_t* d = ensureData(rgn_, count + 2);
    d->numRects = 0;
    // With zero boxes and zero extents the region reads as empty while it is only partly read.
    rgn_.extents = RgnRect{0, 0, 0, 0};
    RgnRect* b = boxArray(d);
    // A count of 65535 is stored here as -1 and restored by the uint16_t cast on the way out.
    b[d->size - 2] = RgnRect{static_cast<int16_t>(count), 0, 0, 0};
    b[d->size - 1] = ext;
    progress = 0;
  }
  pixman_region16_data_t* d = rgn_.data;
  // The smallest layout is 2 boxes plus 2 trailer slots. A non-zero numRects means the region was
  // filled by other code between calls.
  if (!d || d->size < 4 || d->numRects != 0) {
    progress = -1;
    throw plat::Exception("Region::read: region changed while it was being read");
  }
  RgnRect* b = boxArray(d);
  int count = static_cast<uint16_t>(b[d->size - 2].x1);
  if (progress > count) {
    progress = -1;
    throw plat::Exception("Region::read: bad progress index");
  }
  while (progress < count) {
    RgnRect box;
    box.x1 = s16(), box.y1 = s16(), box.x2 = s16(), box.y2 = s16();
    is.setCheckpoint();
    // progress advances only after a whole box is read and stored, so if a read throws it still
    // names the first box not yet stored, and the next call resumes there.
    b[progress++] = box;
  }
  progress = -1;
  rgn_.extents = b[d->size - 1];
  // Extents and count are published only now, once every box has been read.
  d->numRects = count;
  // Boxes from another process: they must be banded, non-overlapping and match the extents.
  if (!validBands(b, count) || !pixman_region_selfcheck(&rgn_)) {
    // A region that fails the checks is emptied rather than left holding the unchecked boxes.
    clear();
    throw plat::Exception("Region::read: invalid region data");
  }
  return count;
}

void Region::write(rdr::OutStream& os) const {
  const Region* r = this;
  Region coarse;
  // The count is 16 bits: cover an over-large region by a coarser one rather than wrap it.
  for (int cell = 32; r->numRects() > maxStreamRects; cell *= 2) {
    // Each pass rounds the original region with a doubled cell, 32, then 64 and so on, rather than
    // rounding the previous result.
    coarse = roundToGrid(Point(cell, cell), Point());
    r = &coarse;
  }
  // numRects is 1 for a region without a box array, so emptiness is tested first.
  int count = r->isEmpty() ? 0 : r->numRects();
  os.writeU16(count);
  const RgnRect& e = r->rgn_.extents;
  // Coordinates are written as 16-bit two's complement; read's s16 turns them back into signed
  // values.
  os.writeU16(static_cast<uint16_t>(e.x1));
  os.writeU16(static_cast<uint16_t>(e.y1));
  os.writeU16(static_cast<uint16_t>(e.x2));
  os.writeU16(static_cast<uint16_t>(e.y2));
  // Counts 0 and 1 are carried by the extents alone, matching read.
  if (count < 2) return;
  for (const RgnRect& b : r->boxes()) {
    os.writeU16(static_cast<uint16_t>(b.x1));
    os.writeU16(static_cast<uint16_t>(b.y1));
    os.writeU16(static_cast<uint16_t>(b.x2));
    os.writeU16(static_cast<uint16_t>(b.y2));
  }
}

void Region::print(plat::DString& out) const {
  char buf[Rect::printBufferSize];
  // numRects alone could report 1 for an empty region without a box array, so emptiness is tested
  // first.
  out.appendFmt("num rects %3d extents %s\n", isEmpty() ? 0 : numRects(), extents().print(buf));
  for (const RgnRect& b : boxes())
    out.appendFmt("    rect %s\n", toRect(b).print(buf));
}

// Rectangle iterator.

Region::RectIterator::RectIterator(const Region& r, Point dir) : boxes_(r.boxes()) {
  // For example, dir (0, -1) makes both false: the last band comes first, and each band runs right
  // to left.
  vFwd_ = !(dir.y < 0 || (dir.y == 0 && dir.x < 0));
  hFwd_ = !(dir.x < 0 || (dir.x == 0 && dir.y < 0));
  int n = static_cast<int>(boxes_.size());
  if (n == 0) {
    band_ = endBand_ = 0;
    return;
  }
  endBand_ = -1;  // any value that no band start takes
  // Forwards starts at box 0 and runs to the end of its band; backwards starts at the band that
  // holds the last box.
  if (vFwd_) {
    bandLo_ = 0;
    bandHi_ = bandEnd(0);
  } else {
    bandHi_ = n;
    bandLo_ = bandStart(n - 1);
  }
  band_ = bandLo_;
  enterBand();
}

int Region::RectIterator::bandEnd(int start) const {
  int n = static_cast<int>(boxes_.size()), i = start;
  // A band is the run of boxes sharing the start box's y1.
  while (i < n && boxes_[i].y1 == boxes_[start].y1)
    ++i;
  return i;
}

int Region::RectIterator::bandStart(int last) const {
  int i = last;
  while (i > 0 && boxes_[i - 1].y1 == boxes_[last].y1)
    --i;
  return i;
}

void Region::RectIterator::enterBand() {
  // Each band is entered at its left or right end, according to hFwd_.
  pos_ = hFwd_ ? bandLo_ : bandHi_ - 1;
}

void Region::RectIterator::next() {
  // Stay in the band while pos_ is within [bandLo_, bandHi_).
  if (hFwd_ ? ++pos_ < bandHi_ : --pos_ >= bandLo_) return;
  int n = static_cast<int>(boxes_.size());
  // No band is left in the chosen direction, so the iterator is marked done.
  if (vFwd_ ? bandHi_ >= n : bandLo_ <= 0) {
    band_ = endBand_;
    return;
  }
  if (vFwd_) {
    bandLo_ = bandHi_;
    bandHi_ = bandEnd(bandLo_);
  } else {
    bandHi_ = bandLo_;
    bandLo_ = bandStart(bandHi_ - 1);
  }
  band_ = bandLo_;
  enterBand();
}

// Tile iterator.

Region::TileIterator::TileIterator(const Region& r, int maxArea, int multipleOf)
    : boxes_(r.boxes()), maxArea_(maxArea), multipleOf_(multipleOf) {
  // With no boxes, index_ 0 already counts as done and startBox must not run.
  if (!done()) startBox();
}

void Region::TileIterator::startBox() {
  box_ = toRect(boxes_[index_]);
  x_ = box_.x1;
  y_ = box_.y1;
  // A box under maxArea is a single tile.
  if (box_.area() < maxArea_) {
    w_ = box_.width();
    h_ = box_.height();
    return;
  }
  // For maxArea 10000 and multipleOf 16, 10000 / 16 = 625 rounds down to 624, giving tiles 624
  // wide and 16 high.
  w_ = std::max(roundDownToMultiple(maxArea_ / multipleOf_, multipleOf_), multipleOf_);
  h_ = multipleOf_;
  if (box_.width() < w_) {
    w_ = box_.width();
    // For a box 200 wide, 10000 / 200 = 50 rounds down to 48 rows. tile() clips the last column
    // and row to the box.
    h_ = std::max(roundDownToMultiple(maxArea_ / w_, multipleOf_), multipleOf_);
  }
}

void Region::TileIterator::next() {
  x_ += w_;
  // Tiles run left to right, then row by row, then on to the next box.
  if (x_ < box_.x2) return;
  x_ = box_.x1;
  y_ += h_;
  if (y_ < box_.y2) return;
  if (++index_ < static_cast<int>(boxes_.size())) startBox();
}

}  // namespace rfb

// A set of pixels as non-overlapping 16-bit boxes in banded order (sorted by y1, then x1; boxes
// of one band share y1 and y2). The algebra is pixman's 16-bit region code; this class adds the
// clamping of 32-bit rectangles, the stream form, grid rounding and the iterators.
#pragma once

#include <rfb/Rect.h>

#include <pixman.h>

#include <span>
#include <utility>
#include <vector>

namespace plat {
class DString;
}
namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

using RgnRect = pixman_box16_t;

// Clamps each coordinate to -32768..32767.
RgnRect toRgnRect(const Rect& r);
inline Rect toRect(const RgnRect& b) {
  return Rect(b.x1, b.y1, b.x2, b.y2);
}

// a - a % multipleOf (C remainder: negative a rounds towards zero); multipleOf must be above 0.
int roundDownToMultiple(int a, int multipleOf);

class Region {
 public:
  enum Overlap {
    Outside = PIXMAN_REGION_OUT,
    Inside = PIXMAN_REGION_IN,
    Partly = PIXMAN_REGION_PART
  };

  Region() { pixman_region_init(&rgn_); }
  explicit Region(const Rect& r);
  Region(const Region& o);
  Region(Region&& o) noexcept : rgn_(o.rgn_) { pixman_region_init(&o.rgn_); }
  ~Region() { pixman_region_fini(&rgn_); }
  Region& operator=(const Region& o);
  Region& operator=(Region&& o) noexcept {
    moveAssign(o);
    return *this;
  }

  // Becomes the box, or empty when the box is empty.
  void reset(const RgnRect& box);
  void reset(const Rect& r) { reset(toRgnRect(r)); }
  void clear();
  // Takes o's boxes and leaves o empty.
  void moveAssign(Region& o) noexcept;
  void swap(Region& o) noexcept { std::swap(rgn_, o.rgn_); }

  // In-place set operations.
  Region& unite(const Region& o);
  Region& unite(const Rect& r);
  Region& intersect(const Region& o);
  Region& intersect(const Rect& r);
  Region& subtract(const Region& o);
  Region& subtract(const Rect& r);
  // Boxes moved out of the 16-bit range are clipped to it.
  Region& translate(Point d);

  // Results built straight from both operands, without copying this region first.
  Region united(const Region& o) const;
  Region intersected(const Region& o) const;
  Region subtracted(const Region& o) const;
  Region translated(Point d) const { return Region(*this).translate(d); }

  Overlap test(const Rect& r) const;
  bool contains(Point p) const;
  bool intersects(const Region& o) const;
  // pixman compares the extents first, which an empty region may carry anywhere.
  bool operator==(const Region& o) const {
    bool e = isEmpty(), oe = o.isEmpty();
    return e || oe ? e == oe : pixman_region_equal(&rgn_, &o.rgn_);
  }
  bool isEmpty() const { return !pixman_region_not_empty(&rgn_); }
  Rect extents() const { return toRect(rgn_.extents); }
  const RgnRect& extentsBox() const { return rgn_.extents; }
  // 0 when empty, 1 for a single rectangle.
  int numRects() const { return rgn_.data ? static_cast<int>(rgn_.data->numRects) : 1; }
  // The boxes in banded order (the extents for a single rectangle).
  std::span<const RgnRect> boxes() const&;
  // The boxes of a temporary would dangle.
  std::span<const RgnRect> boxes() const&& = delete;
  // Pixel count.
  int64_t area() const;

  // n = 0 empties the region; n = 1 makes it the extents; otherwise the boxes are taken as they
  // are: the caller guarantees banded order and matching extents.
  void setExtentsAndBoxes(const RgnRect& extents, int n, const RgnRect* boxes);
  // Unites the rects by halving the list.
  static Region fromRects(std::span<const Rect> rects);
  void addRects(std::span<const Rect> rects);
  // Every rectangle widened outwards to the grid lines origin + k * cell.
  Region roundToGrid(Point cell, Point origin) const;

  // Stream form: U16 count, extents, and the boxes when count >= 2. read() resumes on a
  // non-blocking stream: progress is -1 between regions. Returns the number of rectangles.
  int read(rdr::InStream& is, int& progress);
  void write(rdr::OutStream& os) const;
  // Most rectangles the stream form can carry.
  static constexpr int maxStreamRects = 65535;

  void print(plat::DString& out) const;

  pixman_region16_t* pixman() { return &rgn_; }
  const pixman_region16_t* pixman() const { return &rgn_; }

  // Visits the rectangles so that a copy by -dir never reads what an earlier one wrote.
  class RectIterator {
   public:
    RectIterator(const Region& r, Point dir = Point());
    bool done() const { return band_ == endBand_; }
    Rect rect() const { return toRect(boxes_[pos_]); }
    void next();

   private:
    void enterBand();
    int bandEnd(int start) const;
    int bandStart(int last) const;

    std::span<const RgnRect> boxes_;
    bool vFwd_, hFwd_;
    int band_, endBand_;   // first box of the band (forwards) or last box (backwards)
    int bandLo_, bandHi_;  // [lo, hi) of the current band
    int pos_;
  };

  // Cuts every box into tiles of at most maxArea pixels, tiles being multipleOf high (or wide).
  class TileIterator {
   public:
    TileIterator(const Region& r, int maxArea, int multipleOf);
    bool done() const { return index_ >= static_cast<int>(boxes_.size()); }
    Rect tile() const { return Rect(x_, y_, x_ + w_, y_ + h_).intersect(box_); }
    void next();

   private:
    void startBox();

    std::span<const RgnRect> boxes_;
    int maxArea_, multipleOf_;
    int index_ = 0;
    Rect box_;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  };

 private:
  static Region fromRange(const Rect* rects, size_t n);

  pixman_region16_t rgn_;
};

}  // namespace rfb

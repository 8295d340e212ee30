/*
 * Keeps copy_, a private copy of the pixels last seen in pb_, and narrows an UpdateInfo's claimed
 * changes to the blocks that really differ. compare first syncs copy_'s format, position and size
 * to pb_, then replays the update's copy on copy_. It then compares each box block by block,
 * updating copy_ as it goes, so the copy matches pb_ over every checked area. setPixelBuffer must
 * come first, because updateCopy and compare assert pb_.
 */
#include <rfb/PixelBufferComparer.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>

#include <cstring>

namespace rfb {

namespace {

const Point copyTile(2048, 16);

// Comparisons may run on capture threads: the setting is read through its getter.
bool simpleRegionsSetting() {
  return plat::params::simpleRegionsGetter.get();
}

// Compares every pixel with the strip's first one. p - y*stride*bpp steps back from row y to row
// 0, and row 0 starts at x=1.
bool isSolid(const uint8_t* p, int stride, int w, int h, int bpp) {
  for (int y = 0; y < h; ++y, p += static_cast<ptrdiff_t>(stride) * bpp)
    for (int x = y == 0 ? 1 : 0; x < w; ++x)
      if (std::memcmp(p + x * bpp, p - static_cast<ptrdiff_t>(y) * stride * bpp, bpp) != 0)
        return false;
  return true;
}

}  // namespace

PixelBufferComparer::PixelBufferComparer() : copy_(PixelFormat(), Rect()) {
  // Keeps the overlap of old pixels when syncFormatAndSize resizes, so only the area that is new
  // to the copy needs reporting in full.
  copy_.preserveOnResize = true;
}

void PixelBufferComparer::setPixelBuffer(const PixelBuffer* pb) {
  pb_ = pb;
  copy_.setColourMap(pb ? pb->getColourMap() : nullptr);
  // Without a buffer the copy shrinks to 0x0, which releases its block.
  if (!pb) copy_.setSize(0, 0);
}

void PixelBufferComparer::updateCopy(const Region& region) {
  PLAT_ASSERT(pb_);
  pb_->copyRegionTo(Point(), copy_, region, copyTile);
}

Region PixelBufferComparer::syncFormatAndSize(UpdateInfo& ui) {
  PLAT_ASSERT(pb_);
  Region result;
  const Rect& r = pb_->getRect();
  if (!copy_.getPf().equal(pb_->getPf())) {
    // A new format invalidates everything: the whole rect is reported, setPf clears the copy, and
    // the update's own regions are dropped because the full report covers them.
    result.reset(r);
    copy_.setPf(pb_->getPf());
    ui.copied.clear();
    ui.changed.clear();
    ui.copyDelta = Point();
  }
  if (copy_.getRect() != r) {
    // Only the part of r that the old copy did not cover is reported. setPosition comes first
    // because setSize keeps the current top-left.
    result.unite(Region(r).subtract(Region(copy_.getRect())));
    copy_.setPosition(r.tl());
    copy_.setSize(r.width(), r.height());
    ui.clip(Region(copy_.getRect()));
  }
  return result;
}

void PixelBufferComparer::compare(UpdateInfo& ui) {
  Region extra = syncFormatAndSize(ui);
  ui.clip(Region(pb_->getRect()));
  // Replaying the copy on copy_ makes it match what the viewer holds after the copy, so copied
  // areas are compared against their moved pixels.
  copy_.applyCopy(ui);
  Region toCheck = ui.changed.united(ui.copied);
  bool simple = simpleRegions_.value_or(simpleRegionsSetting());
  std::vector<Rect> changed;
  for (const RgnRect& b : toCheck.boxes())
    compareRect(toRect(b), changed, simple);
  ui.changed = Region::fromRects(changed);
  // Copied areas that also differ are sent as changes, not as copies.
  ui.copied.subtract(ui.changed);
  if (!extra.isEmpty()) {
    ui.changed.unite(extra);
    // The extra area is reported regardless, and copied in full, since the comparison covered only
    // the update's regions.
    pb_->copyRegionTo(Point(), copy_, extra, copyTile);
  }
}

// Compares whole rows of a strip of blocks first: an unchanged screen costs one read pass and no
// writes. A block is copied from its first differing row down.
void PixelBufferComparer::compareRect(const Rect& r, std::vector<Rect>& changed, bool simple) {
  if (!pb_->getRect().encloses(r)) {
    char a[Rect::printBufferSize], b[Rect::printBufferSize];
    PLAT_ASSERT_MSG(pb_->getRect().encloses(r), "rect %s outside pb %s", r.print(a),
                    pb_->getRect().print(b));
  }
  if (r.isEmpty()) return;
  const int bpp = pb_->bytesPerPixel();
  // nBlocks rounds up: e.g. with blockSize 16, a width of 100 pixels gives 7 blocks, the last one
  // 4 wide.
  const int nBlocks = (r.width() + blockSize - 1) / blockSize;
  firstDiff_.resize(nBlocks);
  const size_t rowBytes = static_cast<size_t>(r.width()) * bpp;
  for (int y = r.y1; y < r.y2; y += blockSize) {
    const int bh = std::min(blockSize, r.y2 - y);
    const Rect strip(r.x1, y, r.x2, y + bh);
    int ss, cs;
    const uint8_t* sp = pb_->getPixelsR(strip, &ss);
    uint8_t* cp = copy_.getPixelsRW(strip, &cs);
    const ptrdiff_t sStep = static_cast<ptrdiff_t>(ss) * bpp,
                    cStep = static_cast<ptrdiff_t>(cs) * bpp;
    // firstDiff_ holds, for each block, the strip row where it first differs, or -1 while it is
    // equal.
    std::fill(firstDiff_.begin(), firstDiff_.end(), -1);
    int marked = 0;
    // Stops once every block is marked, since later rows cannot change the outcome.
    for (int row = 0; row < bh && marked < nBlocks; ++row) {
      const uint8_t* s = sp + row * sStep;
      const uint8_t* c = cp + row * cStep;
      if (std::memcmp(s, c, rowBytes) == 0) continue;
      for (int i = 0; i < nBlocks; ++i) {
        if (firstDiff_[i] >= 0) continue;
        int x = i * blockSize, bw = std::min(blockSize, r.width() - x);
        if (std::memcmp(s + x * bpp, c + x * bpp, static_cast<size_t>(bw) * bpp) != 0) {
          firstDiff_[i] = row;
          ++marked;
        }
      }
    }
    if (marked == 0 && !simple) continue;
    int lastMarkedEnd = -1;  // right edge of the previous marked block of this strip
    for (int i = 0; i < nBlocks; ++i) {
      int x = i * blockSize, bw = std::min(blockSize, r.width() - x);
      bool mark = firstDiff_[i] >= 0;
      if (mark) {
        size_t bytes = static_cast<size_t>(bw) * bpp;
        // Rows above the first difference are already equal, so the copy starts there.
        for (int row = firstDiff_[i]; row < bh; ++row)
          std::memcpy(cp + row * cStep + x * bpp, sp + row * sStep + x * bpp, bytes);
      } else if (simple && lastMarkedEnd == r.x1 + x) {
        mark = isSolid(sp + x * bpp, ss, bw, bh, bpp);
      }
      if (!mark) continue;
      Rect block(r.x1 + x, y, r.x1 + x + bw, y + bh);
      // Adjacent marked blocks of one strip merge into a single rect when the previous rect ends
      // at lastMarkedEnd and starts at the same y.
      if (!changed.empty() && lastMarkedEnd == block.x1 && changed.back().y1 == y)
        changed.back().x2 = block.x2;  // extend the run
      else
        changed.push_back(block);
      lastMarkedEnd = block.x2;
    }
  }
}

}  // namespace rfb

/*
 * Shows a source buffer at another size or format. The Scaler maps view pixels to source pixels,
 * and the cache holds the scaled pixels that grabRegion produces. setSource, setSize and setPf
 * each update the scaler and resize the cache. The cache is empty whenever sizes and formats
 * match, and getPixelsR then reads the source directly. drawScaled and drawNineSlice build such a
 * view for each stretched area and composite it into a target.
 */
#include <kdutil/ScaledPixelBuffer.h>

#include <rfb/Region.h>
#include <rfb/SubPixelBuffer.h>

#include <plat/Assertion.h>

namespace kdutil {

using rfb::Point;
using rfb::Rect;

ScaledPixelBuffer::ScaledPixelBuffer() : cache_(rfb::PixelFormat(), Rect()) {}

bool ScaledPixelBuffer::passThrough() const {
  return scaler_.dstSize() == scaler_.srcSize() &&
         (!source_ || source_->getPf().equal(scaler_.dstPf()));
}

void ScaledPixelBuffer::resizeCache() {
  if (passThrough())
    cache_.setSize(0, 0);
  else
    cache_.setSize(width(), height());
}

void ScaledPixelBuffer::setSource(const rfb::PixelBuffer* source, bool adoptFormat) {
  source_ = source;
  colourMap = source ? source->getColourMap() : nullptr;
  scaler_.setSource(source, adoptFormat);
  if (source && adoptFormat) {
    pf = source->getPf();
    colourMap = source->getColourMap();
    cache_.setPf(pf);
    cache_.setColourMap(colourMap);
  }
  resizeCache();
  // An empty cache here also means no size has been set yet, so the view takes the source's size,
  // which makes it a pass-through view.
  if (source && cache_.width() == 0 && cache_.height() == 0) {
    rect = Rect::fromSize(rect.tl(), source->width(), source->height());
    scaler_.setDstSize(rect.width(), rect.height());
    scaler_.updateKernel();
    resizeCache();
  }
}

void ScaledPixelBuffer::setSize(int w, int h) {
  rect = Rect::fromSize(rect.tl(), w, h);
  scaler_.setDstSize(w, h);
  scaler_.updateKernel();
  resizeCache();
}

void ScaledPixelBuffer::setPf(const rfb::PixelFormat& newPf, const rfb::ColourMap* cm) {
  pf = newPf;
  colourMap = cm;
  scaler_.setDstPf(newPf, cm);
  scaler_.updateKernel();
  cache_.setPf(newPf);
  cache_.setColourMap(cm);
  resizeCache();
}

const uint8_t* ScaledPixelBuffer::getPixelsR(const Rect& r, int* stride) const {
  PLAT_ASSERT(source_);
  if (passThrough())
    return source_->getPixelsR(r.translate(source_->getRect().tl() - rect.tl()), stride);
  return cache_.getPixelsR(r.translate(-rect.tl()), stride);
}

void ScaledPixelBuffer::grabRegion(const rfb::Region& region) const {
  if (region.isEmpty() || !source_) return;
  Rect e = region.extents().translate(-rect.tl());
  const int64_t sw = scaler_.srcSize().x, sh = scaler_.srcSize().y;
  const int64_t dw = scaler_.dstSize().x, dh = scaler_.dstSize().y;
  if (dw > 0 && dh > 0) {
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // Floor of the left and top edges and ceiling of the right and bottom ones. Example: sw = 10,
    // dw = 25 and columns 3 to 7 give source columns 30 / 25 = 1 to ceil(70 / 25) = 3.
    Rect src(static_cast<int>(floorDiv(e.x1 * sw, dw)), static_cast<int>(floorDiv(e.y1 * sh, dh)),
             static_cast<int>(-floorDiv(-e.x2 * sw, dw)),
             static_cast<int>(-floorDiv(-e.y2 * sh, dh)));
    source_->grabRegion(rfb::Region(src.translate(source_->getRect().tl())));
  }
  // The cache is not filled for a pass-through view, because getPixelsR reads the source for it.
  if (passThrough()) return;
  Rect c = e.intersect(cache_.getRect());
  if (c.isEmpty()) return;
  int s;
  uint8_t* p = cache_.getPixelsRW(c, &s);
  scaler_.getImage(p, c, s);
}

void drawScaled(const rfb::PixelBuffer& image, const Rect& srcRect,
                rfb::WritablePixelBuffer& target, const Rect& dstRect, rfb::PixelOp op) {
  if (srcRect.isEmpty() || dstRect.isEmpty()) return;
  rfb::SubPixelBuffer sub(image, srcRect, true);
  if (sub.getRect().isEmpty()) return;
  ScaledPixelBuffer scaled;
  // setSource adopts the sub-buffer's format, so only scaling happens, and grabAll fills the whole
  // cache before it is composited.
  scaled.setSize(dstRect.width(), dstRect.height());
  scaled.setSource(&sub, true);
  scaled.grabAll();
  rfb::composite(scaled, Point(0, 0), target, dstRect, op);
}

void drawNineSlice(int left, int top, int right, int bottom, const rfb::PixelBuffer& image,
                   rfb::WritablePixelBuffer& target, const Rect& d, rfb::PixelOp op) {
  const Rect& i = image.getRect();
  if (i.isEmpty()) return;
  // Example: a 20-wide image with insets of 4 into a 100-wide target at 0 gives source edges
  // {0,4,16,20} and target edges {0,4,96,100}. The 12 middle columns stretch to 92.
  const int sx[4] = {i.x1, i.x1 + left, i.x2 - right, i.x2};
  const int sy[4] = {i.y1, i.y1 + top, i.y2 - bottom, i.y2};
  const int dx[4] = {d.x1, d.x1 + left, d.x2 - right, d.x2};
  const int dy[4] = {d.y1, d.y1 + top, d.y2 - bottom, d.y2};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      Rect s(sx[col], sy[row], sx[col + 1], sy[row + 1]);
      Rect t(dx[col], dy[row], dx[col + 1], dy[row + 1]);
      // The edge strips and the centre are stretched along their length.
      if (row != 1 && col != 1)
        rfb::composite(image, s.tl(), target, t, op);  // corners at natural size
      else
        drawScaled(image, s, target, t, op);
    }
  }
}

}  // namespace kdutil

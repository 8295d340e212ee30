/*
 * Implements the copy, fill and address arithmetic shared by the pixel buffers. Every read or
 * write goes through getPixelsR or getPixelsRW for a rectangle the caller has already clipped,
 * then copyPixelRows or fillPixelRow walks rows that lie stride pixels apart. FullFramePixelBuffer
 * supplies those pointers from one block, computing offsets relative to rect's top-left. A window
 * on another buffer reuses the parent's memory and stride.
 */
#include <plat/Assertion.h>
#include <rfb/PixelBuffer.h>
#include <rfb/PixelRows.h>
#include <rfb/Region.h>

#include <plat/Exception.h>

#include <climits>

namespace rfb {

// Each side is limited to 65535 before multiplying, so the 64-bit product cannot overflow.
// 32768x32768 at 4 bytes is 2^32 bytes and throws; at 1 byte it is exactly 2^30 and passes.
size_t checkedImageBytes(int64_t width, int64_t height, int bytesPerPixel) {
  if (width < 0 || height < 0 || width > USHRT_MAX || height > USHRT_MAX)
    throw plat::ExceptionFmt("Image size %lldx%lld out of range", static_cast<long long>(width),
                             static_cast<long long>(height));
  int64_t bytes = width * height * bytesPerPixel;
  if (bytes > maxImageBytes)
    throw plat::ExceptionFmt("Image of %lldx%lld pixels is too large",
                             static_cast<long long>(width), static_cast<long long>(height));
  return static_cast<size_t>(bytes);
}

void PixelBuffer::getImage(void* dst, const Rect& r, int dstStride) const {
  if (r.isEmpty()) return;
  int srcStride;
  const uint8_t* src = getPixelsR(r, &srcStride);
  copyPixelRows(src, static_cast<uint8_t*>(dst), r.width(), r.height(), bytesPerPixel(), srcStride,
                dstStride);
}

// Memory-backed buffers have nothing to refresh.
void PixelBuffer::grabRegion(const Region&) const {}

void PixelBuffer::grabAll() const {
  grabRegion(Region(rect));
}

void PixelBuffer::copyRectTo(WritablePixelBuffer& dst, const Rect& dstRect, Point srcOrigin) const {
  // shift takes source coordinates to destination ones: dstRect at (100,100) with srcOrigin
  // (10,20) gives (90,80). The source rect is moved by it, clipped in destination space, then
  // moved back for the read.
  Point shift = dstRect.tl() - srcOrigin;
  Rect r = rect.translate(shift).intersect(dstRect).intersect(dst.getRect());
  if (r.isEmpty()) return;
  int srcStride, dstStride;
  const uint8_t* src = getPixelsR(r.translate(-shift), &srcStride);
  uint8_t* d = dst.getPixelsRW(r, &dstStride);
  copyPixelRows(src, d, r.width(), r.height(), dst.bytesPerPixel(), srcStride, dstStride);
}

void PixelBuffer::copyRegionTo(Point offset, WritablePixelBuffer& dst, const Region& region,
                               Point tileSize) const {
  // A non-positive tile size would keep x or y from advancing.
  PLAT_ASSERT(tileSize.x > 0 && tileSize.y > 0);
  int bpp = dst.bytesPerPixel();
  for (const RgnRect& box : region.boxes()) {
    Rect b = toRect(box);
    for (int y = b.y1; y < b.y2; y += tileSize.y) {
      for (int x = b.x1; x < b.x2; x += tileSize.x) {
        // Tiles bound each getPixels call. Each tile is clipped to the box and to the destination
        // before offset is applied for the read.
        Rect t = Rect(x, y, x + tileSize.x, y + tileSize.y).intersect(b).intersect(dst.getRect());
        if (t.isEmpty()) continue;
        int srcStride, dstStride;
        const uint8_t* s = getPixelsR(t.translate(offset), &srcStride);
        uint8_t* d = dst.getPixelsRW(t, &dstStride);
        copyPixelRows(s, d, t.width(), t.height(), bpp, srcStride, dstStride);
      }
    }
  }
}

// Full-frame buffers.

FullFramePixelBuffer::FullFramePixelBuffer(const PixelFormat& pf_, const Rect& rect_,
                                           const ColourMap* cm, uint8_t* data_, int stride_)
    : WritablePixelBuffer(pf_, rect_, cm), data(data_), stride(stride_ ? stride_ : rect_.width()) {}

// Window coordinates start at r's top-left. r=(-10,-10,50,50) in a parent at (0,0,100,100) clips
// to (0,0,50,50) and becomes rect (10,10,60,60). data points at the clipped corner, with the
// parent's stride.
FullFramePixelBuffer::FullFramePixelBuffer(WritablePixelBuffer& parent, const Rect& r)
    : WritablePixelBuffer(parent.getPf(), Rect(), parent.getColourMap()) {
  Rect clipped = r.intersect(parent.getRect());
  rect = clipped.translate(-r.tl());
  data = parent.getPixelsRW(clipped, &stride);
}

const uint8_t* FullFramePixelBuffer::address(const Rect& r, int* outStride) const {
  // The stride is reported even for an empty r, for which the pointer is null.
  if (outStride) *outStride = stride;
  if (r.isEmpty()) return nullptr;
  if (!rect.encloses(r)) {
    char a[Rect::printBufferSize], b[Rect::printBufferSize];
    PLAT_ASSERT_MSG(rect.encloses(r), "getPixelsRW out of bounds: %s outside %s", r.print(a),
                    rect.print(b));
  }
  // The row product is widened to ptrdiff_t so that a large y times stride does not overflow int.
  return data +
         ((r.x1 - rect.x1) + static_cast<ptrdiff_t>(r.y1 - rect.y1) * stride) * bytesPerPixel();
}

const uint8_t* FullFramePixelBuffer::getPixelsR(const Rect& r, int* outStride) const {
  return address(r, outStride);
}

uint8_t* FullFramePixelBuffer::getPixelsRW(const Rect& r, int* outStride) {
  return const_cast<uint8_t*>(address(r, outStride));
}

// Unlike address, nothing checks p here; the caller keeps it inside rect.
uint32_t FullFramePixelBuffer::getPixel(Point p) const {
  int bpp = bytesPerPixel();
  const uint8_t* a =
      data + ((p.x - rect.x1) + static_cast<ptrdiff_t>(p.y - rect.y1) * stride) * bpp;
  return readPixel(a, bpp);
}

void FullFramePixelBuffer::setPixel(Point p, uint32_t value) {
  int bpp = bytesPerPixel();
  uint8_t* a = data + ((p.x - rect.x1) + static_cast<ptrdiff_t>(p.y - rect.y1) * stride) * bpp;
  writePixel(a, value, bpp);
}

// Basic writes.

void WritablePixelBuffer::fillRect(const Rect& r, uint32_t pixel) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  int s, bpp = bytesPerPixel();
  uint8_t* row = getPixelsRW(c, &s);
  ptrdiff_t step = static_cast<ptrdiff_t>(s) * bpp;
  for (int y = c.y1; y < c.y2; ++y, row += step)
    fillPixelRow(row, pixel, c.width(), bpp);
}

void WritablePixelBuffer::putPixels(const Rect& r, const void* src, int srcStride) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  // A zero stride means rows as wide as the unclipped r.
  if (srcStride == 0) srcStride = r.width();
  int s, bpp = bytesPerPixel();
  uint8_t* d = getPixelsRW(c, &s);
  // src points at r's top-left, so clipping skips (c.x1 - r.x1) pixels per row and (c.y1 - r.y1)
  // rows. An r starting at x=-5 in a buffer starting at x=0 reads each source row from its sixth
  // pixel.
  const uint8_t* sp = static_cast<const uint8_t*>(src) +
                      ((c.x1 - r.x1) + static_cast<ptrdiff_t>(c.y1 - r.y1) * srcStride) * bpp;
  copyPixelRows(sp, d, c.width(), c.height(), bpp, srcStride, s);
}

}  // namespace rfb

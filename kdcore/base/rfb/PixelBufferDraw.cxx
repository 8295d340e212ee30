// Fills, copies and shapes on writable buffers. Pixel values are written as given.
#include <rfb/PixelBuffer.h>
#include <rfb/PixelRows.h>
#include <rfb/Region.h>
#include <rfb/UpdateTracker.h>

#include <cstdlib>
#include <cstring>

namespace rfb {

// Moves pixels within the buffer: each destination in dst takes the pixel delta away from it, and
// r keeps only destinations whose source is also inside the buffer. For positive delta.y the
// source rows lie above their destinations, so rows go bottom-up; top-down would overwrite row y
// before it serves as the source of row y + 1.
void WritablePixelBuffer::moveRect(const Rect& dst, Point delta) {
  Rect r = rect.intersect(rect.translate(delta)).intersect(dst);
  if (r.isEmpty()) return;
  int s, bpp = bytesPerPixel();
  uint8_t* d = getPixelsRW(r, &s);
  ptrdiff_t step = static_cast<ptrdiff_t>(s) * bpp;
  // The source starts delta.x pixels and delta.y rows back from the destination; s is the stride
  // in pixels.
  const uint8_t* src = d - (delta.x + static_cast<ptrdiff_t>(delta.y) * s) * bpp;
  size_t rowBytes = static_cast<size_t>(r.width()) * bpp;
  int h = r.height();
  if (delta.y > 0) {
    for (int y = h - 1; y >= 0; --y)
      std::memmove(d + y * step, src + y * step, rowBytes);
  } else {
    for (int y = 0; y < h; ++y)
      std::memmove(d + y * step, src + y * step, rowBytes);
  }
}

// Each rectangle of ui.copied is a destination; moveRect fetches its pixels from copyDelta away.
void WritablePixelBuffer::applyCopy(const UpdateInfo& ui) {
  for (Region::RectIterator it(ui.copied, -ui.copyDelta); !it.done(); it.next())
    moveRect(it.rect(), ui.copyDelta);
}

// Mask bits run most significant first, one per pixel of the unclipped r, with firstBit indexing
// r's left column; clipping skips the cut rows and bits. With r.x1 = -3, c.x1 = 0 and firstBit 0,
// the first pixel reads mask 0x10 of byte 0.
void WritablePixelBuffer::fillMasked(const Rect& r, uint32_t pixel, const uint8_t* mask,
                                     int maskStride, int firstBit) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  if (maskStride == 0) maskStride = (r.width() + 7) / 8;
  int s, bpp = bytesPerPixel();
  uint8_t* row = getPixelsRW(c, &s);
  const uint8_t* m = mask + static_cast<ptrdiff_t>(c.y1 - r.y1) * maskStride;
  int bit0 = firstBit + (c.x1 - r.x1);
  for (int y = c.y1; y < c.y2; ++y, row += static_cast<ptrdiff_t>(s) * bpp, m += maskStride) {
    for (int i = 0, j = bit0; i < c.width(); ++i, ++j)
      if (m[j / 8] & (0x80 >> (j % 8))) writePixel(row + i * bpp, pixel, bpp);
  }
}

// As fillMasked, but a set bit copies the matching pixel of src, offset to the clipped corner;
// srcStride defaults to r.width() pixels.
void WritablePixelBuffer::putPixelsMasked(const Rect& r, const void* src, const uint8_t* mask,
                                          int srcStride, int maskStride, int firstBit) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  if (maskStride == 0) maskStride = (r.width() + 7) / 8;
  if (srcStride == 0) srcStride = r.width();
  int s, bpp = bytesPerPixel();
  uint8_t* row = getPixelsRW(c, &s);
  const uint8_t* sp = static_cast<const uint8_t*>(src) +
                      ((c.x1 - r.x1) + static_cast<ptrdiff_t>(c.y1 - r.y1) * srcStride) * bpp;
  const uint8_t* m = mask + static_cast<ptrdiff_t>(c.y1 - r.y1) * maskStride;
  int bit0 = firstBit + (c.x1 - r.x1);
  for (int y = c.y1; y < c.y2; ++y) {
    for (int i = 0, j = bit0; i < c.width(); ++i, ++j)
      if (m[j / 8] & (0x80 >> (j % 8))) std::memcpy(row + i * bpp, sp + i * bpp, bpp);
    row += static_cast<ptrdiff_t>(s) * bpp;
    sp += static_cast<ptrdiff_t>(srcStride) * bpp;
    m += maskStride;
  }
}

void WritablePixelBuffer::xorRect(const Rect& r, uint32_t value) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  int s, bpp = bytesPerPixel();
  uint8_t* row = getPixelsRW(c, &s);
  for (int y = c.y1; y < c.y2; ++y, row += static_cast<ptrdiff_t>(s) * bpp) {
    for (int i = 0; i < c.width(); ++i) {
      uint8_t* p = row + i * bpp;
      writePixel(p, readPixel(p, bpp) ^ value, bpp);
    }
  }
}

// Rows are interpolated from top at r.y1 to bottom at r.y2 - 1 using the unclipped r, so a clipped
// fill matches the full one. Top 0, bottom 255, height 3: n is 2 and the rows get 0, 128 and 255;
// a height of 1 fills with top.
void WritablePixelBuffer::fillGradient(const Rect& r, const Colour& top, const Colour& bottom) {
  Rect c = r.intersect(rect);
  if (c.isEmpty()) return;
  int n = r.height() - 1;
  int s, bpp = bytesPerPixel();
  uint8_t* row = getPixelsRW(c, &s);
  auto channel = [&](int t, int b, int y) {
    return n ? t + ((y - r.y1) * (b - t) + n / 2) / n : t;
  };
  for (int y = c.y1; y < c.y2; ++y, row += static_cast<ptrdiff_t>(s) * bpp) {
    Colour col(channel(top.r, bottom.r, y), channel(top.g, bottom.g, y),
               channel(top.b, bottom.b, y));
    fillPixelRow(row, pf.pixelFromRGB(col, colourMap), c.width(), bpp);
  }
}

// The four strips lie inside r, and the corner squares are written twice.
void WritablePixelBuffer::drawFrame(const Rect& r, uint32_t pixel, int t) {
  fillRect(Rect(r.x1, r.y1, r.x2, r.y1 + t), pixel);
  fillRect(Rect(r.x1, r.y1, r.x1 + t, r.y2), pixel);
  fillRect(Rect(r.x1, r.y2 - t, r.x2, r.y2), pixel);
  fillRect(Rect(r.x2 - t, r.y1, r.x2, r.y2), pixel);
}

// Bresenham's line, plotting before each of dm steps, so a is drawn and b is not: (0,0) to (4,0)
// plots x 0 to 3, and a == b draws nothing. Points outside the bounding box clipped to the buffer
// are skipped.
void WritablePixelBuffer::drawLine(Point a, Point b, uint32_t pixel) {
  Rect area =
      Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1)
          .intersect(rect);
  if (area.isEmpty()) return;
  int bpp = bytesPerPixel();
  int dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
  int sx = b.x >= a.x ? 1 : -1, sy = b.y >= a.y ? 1 : -1;
  bool steep = dx < dy;
  // Major axis m, minor axis n.
  int dm = steep ? dy : dx, dn = steep ? dx : dy;
  int steps = dm;
  int d = 2 * dn - dm;
  Point p = a;
  for (int i = 0; i < steps; ++i) {
    if (area.contains(p)) {
      int s;
      writePixel(getPixelsRW(Rect(p.x, p.y, p.x + 1, p.y + 1), &s), pixel, bpp);
    }
    if (d >= 0) {
      p.x += sx, p.y += sy;
      d += 2 * (dn - dm);
    } else {
      if (steep)
        p.y += sy;
      else
        p.x += sx;
      d += 2 * dn;
    }
  }
}

// The radius is clamped to half the shorter side: fr 10 by 6 with radius 5 gives 3. Edges stop r
// short of the corners, and e adds the end pixel drawLine omits when an arc follows.
void WritablePixelBuffer::drawRoundedFrame(const Rect& fr, int radius, uint32_t pixel) {
  int x1 = fr.x1, y1 = fr.y1, x2 = fr.x2, y2 = fr.y2;
  int r = std::min({radius, (y2 - y1) / 2, (x2 - x1) / 2});
  int e = r > 1 ? 1 : 0;
  drawLine(Point(x1 + r, y1), Point(x2 - 1 - r + e, y1), pixel);
  drawLine(Point(x2 - 1, y1 + r), Point(x2 - 1, y2 - 1 - r + e), pixel);
  drawLine(Point(x2 - 1 - r, y2 - 1), Point(x1 + r - e, y2 - 1), pixel);
  drawLine(Point(x1, y2 - 1 - r), Point(x1, y1 + r - e), pixel);
  int bpp = bytesPerPixel();
  auto plot = [&](int x, int y) {
    if (!rect.contains(Point(x, y))) return;
    int s;
    writePixel(getPixelsRW(Rect(x, y, x + 1, y + 1), &s), pixel, bpp);
  };
  // With radius 1 these are the end points the four lines omitted, so only the corner pixels
  // themselves stay unset.
  if (r == 1) {
    plot(x1, y1 + 1);
    plot(x2 - 2, y1);
    plot(x2 - 1, y2 - 2);
    plot(x1 + 1, y2 - 1);
    return;
  }
  if (r < 2) return;
  // Midpoint circle stepping: each pass plots two points of every corner's quarter arc.
  int i = r, x = 0, d = 1 - r, ddy = -2 * r, ddx = 1;
  while (x < i) {
    if (d >= 0) {
      --i;
      ddy += 2;
      d += ddy;
    }
    ddx += 2;
    d += ddx;
    plot(x1 + r - 1 - x, y1 + r - i);
    plot(x1 + r - i, y1 + r - 1 - x);
    plot(x2 - 1 - r + i, y1 + r - 1 - x);
    plot(x2 - r + x, y1 + r - i);
    plot(x2 - 1 - r + i, y2 - r + x);
    plot(x2 - r + x, y2 - 1 - r + i);
    plot(x1 + r - i, y2 - r + x);
    plot(x1 + r - 1 - x, y2 - 1 - r + i);
    ++x;
  }
}

}  // namespace rfb

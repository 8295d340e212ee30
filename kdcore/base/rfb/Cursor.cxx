/*
 * Implements mask cursors (a bit per pixel, most significant bit first, maskRowBytes bytes per
 * row) and alpha cursors (premultiplied pixels). Cropping, copying and comparing work on the
 * image's rect, which is relative to the hotspot. Converting between the two kinds, and drawing
 * onto a buffer of another format, goes through composite to change pixel formats. The built-in
 * cursors are drawn pixel by pixel or built once on first use.
 */
#include <rfb/Cursor.h>

#include <rfb/ColourMap.h>
#include <rfb/Composite.h>

#include <algorithm>
#include <cstring>

namespace rfb {

namespace {

// Pixel x sits in byte x / 8 under mask 0x80 >> (x % 8); for example, x = 10 is byte 1, bit 0x20.
bool bitSet(const uint8_t* mask, int rowBytes, int x, int y) {
  return mask[y * rowBytes + x / 8] & (0x80 >> (x % 8));
}

void setBit(uint8_t* mask, int rowBytes, int x, int y) {
  mask[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

size_t pixelBytes(const ManagedPixelBuffer& image) {
  return static_cast<size_t>(image.bytesPerPixel()) * image.width() * image.height();
}

// Splits a raw pixel into channels widened to 8 bits; a colour-mapped value is looked up, and with
// neither it stays black.
Colour bitmapColour(const PixelFormat& pf, const ColourMap* cm, uint32_t value) {
  Colour c(0, 0, 0);
  if (pf.trueColour) {
    value = pf.swapIfBigEndian(value);
    c.r = (value >> pf.redShift) & pf.redMax;
    c.g = (value >> pf.greenShift) & pf.greenMax;
    c.b = (value >> pf.blueShift) & pf.blueMax;
    pf.colourTo8Bit(c);
  } else if (cm) {
    cm->getColour(static_cast<int>(value), c);
  }
  return c;
}

}  // namespace

// --- Cursor

void Cursor::crop() {
  Rect r = image.getRect();
  if (r.isEmpty()) return;
  // Moves the image so the hotspot falls inside it; for example, x1 = -20 with width 10 clamps hx
  // to 9, putting the hotspot on the last column.
  int hx = std::clamp(-r.x1, 0, r.width() - 1), hy = std::clamp(-r.y1, 0, r.height() - 1);
  image.setPosition(Point(-hx, -hy));
  r = image.getRect();
  // The box grows from an empty rect at the origin, so its bounds always include 0 in both axes.
  Rect box(0, 0, 0, 0);
  bool any = false;
  for (int y = r.y1; y < r.y2; y++) {
    for (int x = r.x1; x < r.x2; x++) {
      if (!isVisible(Point(x, y))) continue;
      box = Rect(std::min(box.x1, x), std::min(box.y1, y), std::max(box.x2, x + 1),
                 std::max(box.y2, y + 1));
      any = true;
    }
  }
  if (!any) box = Rect(0, 0, 0, 0);
  if (box == r) return;
  cropTo(box);
}

void Cursor::cropTo(const Rect& box) {
  size_t bytes = static_cast<size_t>(image.bytesPerPixel()) * box.area();
  // Allocates at least one zeroed byte, so an empty box still gets a data pointer.
  std::unique_ptr<uint8_t[]> mem(new uint8_t[std::max<size_t>(bytes, 1)]());
  if (!box.isEmpty()) {
    int stride;
    const uint8_t* src = image.getPixelsR(box, &stride);
    // Wraps the new memory as a view and copies the box out of the old image before the old image
    // is released below.
    FullFramePixelBuffer fresh(image.getPf(), box, image.getColourMap(), mem.get());
    fresh.putPixels(box, src, stride);
  }
  image.releaseData();
  image.setRectAndData(box, std::move(mem), std::max<size_t>(bytes, 1));
}

// --- CursorWithMask

CursorWithMask::CursorWithMask(const PixelFormat& pf, const ColourMap* cm, const Rect& rect) {
  image.setPf(pf);
  image.setColourMap(cm);
  setRect(rect);
}

void CursorWithMask::setRect(const Rect& r) {
  image.setPosition(r.tl());
  image.setSize(r.width(), r.height());
  size_t need = static_cast<size_t>(maskRowBytes()) * image.height();
  // The mask only grows and keeps its old bytes, so bits past the previous size are left unset.
  if (need > mask.size()) mask.resize(need);
}

bool CursorWithMask::isVisible(Point p) const {
  const Rect& r = image.getRect();
  // Expects p inside the image rect; the offset from the rect's corner indexes the mask.
  return bitSet(mask.data(), maskRowBytes(), p.x - r.x1, p.y - r.y1);
}

void CursorWithMask::renderOnto(WritablePixelBuffer& fb, Point pos) const {
  if (image.getPf().equal(fb.getPf())) {
    int stride;
    const uint8_t* pixels = image.getPixelsR(image.getRect(), &stride);
    fb.putPixelsMasked(image.getRect().translate(pos), pixels, mask.data(), stride, 0, 0);
    return;
  }
  // The converted cursor takes fb's format, so the nested call takes the direct masked path.
  CursorWithMask converted(fb.getPf(), fb.getColourMap(), image.getRect());
  convertToMask(converted);
  converted.renderOnto(fb, pos);
}

std::unique_ptr<Cursor> CursorWithMask::clone() const {
  auto c = std::make_unique<CursorWithMask>(image.getPf(), image.getColourMap(), image.getRect());
  // An empty cursor (no cursor shown) has no pixel memory to copy.
  if (size_t n = pixelBytes(image))
    memcpy(c->image.getData(), image.getPixelsR(image.getRect(), nullptr), n);
  c->mask = mask;
  return c;
}

// Cursors count as equal when rect and mask bytes match and every visible pixel value matches;
// hidden pixels may differ.
bool CursorWithMask::equals(const Cursor& other) const {
  auto* o = dynamic_cast<const CursorWithMask*>(&other);
  if (!o || o->image.getRect() != image.getRect()) return false;
  size_t bytes = static_cast<size_t>(maskRowBytes()) * image.height();
  if (bytes && memcmp(mask.data(), o->mask.data(), bytes) != 0) return false;
  const Rect& r = image.getRect();
  for (int y = r.y1; y < r.y2; y++)
    for (int x = r.x1; x < r.x2; x++)
      if (isVisible(Point(x, y)) && image.getPixel(Point(x, y)) != o->image.getPixel(Point(x, y)))
        return false;
  return true;
}

// The first visible value becomes colour 0 with its bit clear, any other value colour 1 with its
// bit set. A third distinct value gives null; for example, the values A, B, A, C stop at C. Hidden
// pixels leave their bit clear.
std::unique_ptr<uint8_t[]> CursorWithMask::getBitmap(Colour* colour0, Colour* colour1) const {
  const Rect& r = image.getRect();
  int rowBytes = maskRowBytes();
  std::unique_ptr<uint8_t[]> bits(new uint8_t[std::max(1, rowBytes * r.height())]());
  bool have0 = false, have1 = false;
  uint32_t v0 = 0, v1 = 0;
  for (int y = r.y1; y < r.y2; y++) {
    for (int x = r.x1; x < r.x2; x++) {
      if (!isVisible(Point(x, y))) continue;
      uint32_t v = image.getPixel(Point(x, y));
      if (!have0) {
        v0 = v, have0 = true;
      } else if (v != v0) {
        if (have1 && v != v1) return nullptr;
        v1 = v, have1 = true;
        setBit(bits.get(), rowBytes, x - r.x1, y - r.y1);
      }
    }
  }
  *colour0 = bitmapColour(image.getPf(), image.getColourMap(), v0);
  *colour1 = bitmapColour(image.getPf(), image.getColourMap(), v1);
  return bits;
}

void CursorWithMask::convertToMask(CursorWithMask& target) const {
  target.setRect(image.getRect());
  // setRect above made the target's mask large enough for the bytes copied here.
  composite(image, image.getRect().tl(), target.image, image.getRect(), pixelOpCopy);
  std::copy(mask.begin(), mask.begin() + maskRowBytes() * image.height(), target.mask.begin());
}

void CursorWithMask::convertToAlpha(CursorWithAlpha& target) const {
  const Rect& r = image.getRect();
  ManagedPixelBuffer converted(target.image.getPf(), r);
  // Converts into a temporary first; the target is then cleared to zero and only the mask's pixels
  // are put, so hidden pixels stay zero.
  composite(image, r.tl(), converted, r, pixelOpCopy);
  target.setRect(r);
  if (r.isEmpty()) return;
  memset(target.image.getData(), 0, pixelBytes(target.image));
  target.image.putPixelsMasked(r, converted.getData(), mask.data(), converted.getStride(), 0, 0);
}

void CursorWithMask::cropTo(const Rect& box) {
  const Rect old = image.getRect();
  int oldRowBytes = maskRowBytes();
  // Cursor::cropTo changes the width and so maskRowBytes, which is why the old mask and its row
  // size are kept to remap bits by position.
  std::vector<uint8_t> oldMask = mask;
  Cursor::cropTo(box);
  int rowBytes = maskRowBytes();
  mask.assign(static_cast<size_t>(rowBytes) * box.height(), 0);
  for (int y = box.y1; y < box.y2; y++)
    for (int x = box.x1; x < box.x2; x++)
      if (bitSet(oldMask.data(), oldRowBytes, x - old.x1, y - old.y1))
        setBit(mask.data(), rowBytes, x - box.x1, y - box.y1);
}

void CursorWithMask::addOutline(uint32_t v) {
  const Rect r = image.getRect();
  CursorWithMask outlined(image.getPf(), image.getColourMap(), r);
  // Filling with v and drawing the cursor over it leaves v exactly where the mask is clear, which
  // is what the new outline pixels show.
  outlined.image.fillRect(r, v);
  renderOnto(outlined.image, Point(0, 0));

  int rowBytes = maskRowBytes(), h = r.height();
  std::vector<uint8_t> wider(mask.begin(), mask.begin() + rowBytes * h);
  for (int y = 0; y < h; y++) {
    for (int i = 0; i < rowBytes; i++) {
      const uint8_t* row = &mask[y * rowBytes];
      int b = row[i];
      // Each byte takes its left and right neighbours through the shifts. Bits crossing into the
      // next byte come in from row[i + 1] and row[i - 1], and the rows above and below are read
      // from the unchanged mask.
      int m = b | (b << 1) | (b >> 1);
      if (i + 1 < rowBytes) m |= row[i + 1] >> 7;
      if (i > 0) m |= (row[i - 1] & 1) << 7;
      if (y > 0) m |= mask[(y - 1) * rowBytes + i];
      if (y + 1 < h) m |= mask[(y + 1) * rowBytes + i];
      wider[y * rowBytes + i] = static_cast<uint8_t>(m);
    }
  }
  // Bits beyond the width stay clear.
  if (int extra = rowBytes * 8 - r.width())
    for (int y = 0; y < h; y++)
      wider[y * rowBytes + rowBytes - 1] &= static_cast<uint8_t>(0xff << extra);
  memcpy(image.getData(), outlined.image.getData(), pixelBytes(image));
  std::copy(wider.begin(), wider.end(), mask.begin());
}

// --- CursorWithAlpha

CursorWithAlpha::CursorWithAlpha(const PixelFormat& pf, const Rect& rect) {
  PixelFormat native = pf;
  // Stored native-endian, so isVisible can unswap a raw pixel with swapIfBigEndian.
  native.makeNativeEndian();
  image.setPf(native);
  setRect(rect);
}

void CursorWithAlpha::setRect(const Rect& r) {
  image.setPosition(r.tl());
  image.setSize(r.width(), r.height());
}

bool CursorWithAlpha::isVisible(Point p) const {
  const PixelFormat& pf = image.getPf();
  // Without an alpha channel, or when not true-colour, every pixel is visible.
  if (!pf.alphaMax || !pf.trueColour) return true;
  uint32_t v = pf.swapIfBigEndian(image.getPixel(p));
  return ((v >> pf.alphaShift) & pf.alphaMax) != 0;
}

void CursorWithAlpha::renderOnto(WritablePixelBuffer& fb, Point pos) const {
  composite(image, image.getRect().tl(), fb, image.getRect().translate(pos), pixelOpBlend);
}

std::unique_ptr<Cursor> CursorWithAlpha::clone() const {
  auto c = std::make_unique<CursorWithAlpha>(image.getPf(), image.getRect());
  if (size_t n = pixelBytes(image))
    memcpy(c->image.getData(), image.getPixelsR(image.getRect(), nullptr), n);
  return c;
}

bool CursorWithAlpha::equals(const Cursor& other) const {
  auto* o = dynamic_cast<const CursorWithAlpha*>(&other);
  if (!o || o->image.getRect() != image.getRect() || !o->image.getPf().equal(image.getPf()))
    return false;
  const size_t n = pixelBytes(image);
  return n == 0 || memcmp(image.getPixelsR(image.getRect(), nullptr),
                          o->image.getPixelsR(image.getRect(), nullptr), n) == 0;
}

void CursorWithAlpha::convertToMask(CursorWithMask& target) const {
  const Rect& r = image.getRect();
  target.setRect(r);
  // Pixels are unpremultiplied for the mask cursor, while visibility comes from the alpha above
  // alphaThreshold; with the default 128, alpha 129 shows and 128 does not.
  composite(image, r.tl(), target.image, r, pixelOpUnpremultiply);
  int rowBytes = target.maskRowBytes();
  std::fill(target.mask.begin(), target.mask.end(), 0);
  for (int y = r.y1; y < r.y2; y++)
    for (int x = r.x1; x < r.x2; x++)
      if (image.getPf().rgbFromPixel(image.getPixel(Point(x, y)), nullptr).a > alphaThreshold)
        setBit(target.mask.data(), rowBytes, x - r.x1, y - r.y1);
}

void CursorWithAlpha::convertToAlpha(CursorWithAlpha& target) const {
  target.setRect(image.getRect());
  composite(image, image.getRect().tl(), target.image, image.getRect(), pixelOpCopy);
}

// --- Built-in cursors

ArrowCursor::ArrowCursor(int n, const PixelFormat& pf, const ColourMap* cm)
    : CursorWithMask(pf, cm, Rect(0, 0, n, 2 * n - 3)),
      black_(pf.pixelFromRGB(Colour(0, 0, 0), cm)),
      white_(pf.pixelFromRGB(Colour(255, 255, 255), cm)) {
  // Every pixel starts at 0 and hidden, so only plotted pixels show.
  image.fillRect(image.getRect(), 0);
  std::fill(mask.begin(), mask.end(), 0);
  // For example, n = 8 gives m = 3 and an 8 by 13 image; rows 0 to 7 span columns 0 to i, forming
  // the arrow's left edge and body.
  int m = n / 2 - 1;
  for (int i = 0; i < n; i++)
    drawSpan(i, 0, i, false);
  drawSpan(n - 1, n - m, n - 1, true);
  for (int i = 0; i < m; i++)
    drawSpan(n + m - 1 - i, 0, i, false);
  for (int i = 0; i <= n - 5; i++) {
    int d = i / 2 + n - m / 2 - m - 1;
    drawSpan(n + i, d < n / 2 - i - 3 ? 0 : d, i / 2 + n - m, false);
  }
  drawSpan(2 * n - 4, n - m / 2 - 2, n - 3, true);
}

void ArrowCursor::plot(int x, int y, uint32_t v) {
  image.setPixel(Point(x, y), v);
  setBit(mask.data(), maskRowBytes(), x, y);
}

void ArrowCursor::drawSpan(int y, int a, int b, bool solid) {
  for (int x = a + 1; x < b; x++)
    plot(x, y, solid ? black_ : white_);
  // The ends are drawn after the interior and are always black; a == b gives one black pixel.
  plot(a, y, black_);
  plot(b, y, black_);
}

const CursorWithMask& dotCursor() {
  static const CursorWithMask* dot = [] {
    // The rect (-2, -2, 3, 3) is 5 by 5, with the hotspot at its centre pixel.
    auto* c = new CursorWithMask(PixelFormat::rgb111(), nullptr, Rect(-2, -2, 3, 3));
    c->image.fillRect(c->image.getRect(), 7);
    c->image.fillRect(Rect(-1, -1, 2, 2), 0);
    // 0xf8 sets the first five bits of each one-byte row, making all 25 pixels visible.
    std::fill(c->mask.begin(), c->mask.end(), 0xf8);
    return c;
  }();
  return *dot;
}

const CursorWithMask& emptyCursor() {
  static const CursorWithMask* empty = [] {
    auto* c = new CursorWithMask(PixelFormat::rgb111(), nullptr, Rect(0, 0, 1, 1));
    c->image.setPixel(Point(0, 0), 0);
    // The single pixel's bit is clear, so nothing shows.
    c->mask[0] = 0;
    return c;
  }();
  return *empty;
}

}  // namespace rfb

// Cursors: a small image whose rect is relative to the hotspot (the hotspot is the point
// (0, 0)). A mask cursor has a 1-bit visibility mask, an alpha cursor premultiplied pixels with
// per-pixel alpha; each converts itself into the other, draws itself, compares, copies and
// crops itself.
#pragma once

#include <rfb/ManagedPixelBuffer.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rfb {

class CursorWithMask;
class CursorWithAlpha;

class Cursor {
 public:
  virtual ~Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Draws the cursor with its hotspot at pos.
  virtual void renderOnto(WritablePixelBuffer& fb, Point pos) const = 0;
  virtual std::unique_ptr<Cursor> clone() const = 0;
  virtual bool equals(const Cursor& other) const = 0;
  // A mask cursor of at most two visible pixel values as a bitmap ((width + 7) / 8 bytes per
  // row, set bits showing colour 1); null for alpha cursors and for more than two values.
  virtual std::unique_ptr<uint8_t[]> getBitmap(Colour* colour0, Colour* colour1) const {
    return nullptr;
  }
  // Brings the hotspot inside the image, then cuts the image down to the box of the visible
  // pixels and the hotspot.
  void crop();
  virtual void convertToMask(CursorWithMask& target) const = 0;
  virtual void convertToAlpha(CursorWithAlpha& target) const = 0;

  ManagedPixelBuffer image;

 protected:
  Cursor() = default;
  virtual bool isVisible(Point p) const = 0;
  // Adopts the box of the current image as the new image (and mask).
  virtual void cropTo(const Rect& box);
};

class CursorWithMask : public Cursor {
 public:
  CursorWithMask(const PixelFormat& pf, const ColourMap* cm, const Rect& rect);

  void renderOnto(WritablePixelBuffer& fb, Point pos) const override;
  std::unique_ptr<Cursor> clone() const override;
  bool equals(const Cursor& other) const override;
  std::unique_ptr<uint8_t[]> getBitmap(Colour* colour0, Colour* colour1) const override;
  void convertToMask(CursorWithMask& target) const override;
  void convertToAlpha(CursorWithAlpha& target) const override;

  // Moves and resizes the image; the mask grows when needed (its bits are then undefined).
  void setRect(const Rect& r);
  // Widens the visible area by one pixel left, right, up and down, painting the new pixels v.
  void addOutline(uint32_t v);

  int maskRowBytes() const { return (image.width() + 7) / 8; }
  std::vector<uint8_t> mask;

 protected:
  bool isVisible(Point p) const override;
  void cropTo(const Rect& box) override;
};

class CursorWithAlpha : public Cursor {
 public:
  // The format is made native-endian.
  CursorWithAlpha(const PixelFormat& pf, const Rect& rect);

  void renderOnto(WritablePixelBuffer& fb, Point pos) const override;
  std::unique_ptr<Cursor> clone() const override;
  bool equals(const Cursor& other) const override;
  void convertToMask(CursorWithMask& target) const override;
  void convertToAlpha(CursorWithAlpha& target) const override;
  void setRect(const Rect& r);

  // Pixels whose alpha is above this show in a mask cursor.
  int alphaThreshold = 128;

 protected:
  bool isVisible(Point p) const override;
};

// The built-in arrow, tip at the hotspot; size n (at least 4) gives an n by 2n - 3 image.
class ArrowCursor : public CursorWithMask {
 public:
  ArrowCursor(int n, const PixelFormat& pf, const ColourMap* cm);

 private:
  void plot(int x, int y, uint32_t v);
  void drawSpan(int y, int a, int b, bool solid);
  uint32_t black_, white_;
};

// A 5 by 5 white dot with a black centre, and an invisible one-pixel cursor.
const CursorWithMask& dotCursor();
const CursorWithMask& emptyCursor();

}  // namespace rfb

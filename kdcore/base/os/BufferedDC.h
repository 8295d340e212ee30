// Off-screen painting: what is painted through a BufferedDC reaches its target in one piece when
// the BufferedDC ends, so a control repainting its whole area never shows half a picture.
//
// A "device context" here is a cairo context. The buffer is an image surface of the rectangle's
// size, painted in the target's coordinates.
#pragma once

#include <rfb/Rect.h>

typedef struct _cairo cairo_t;

namespace os {

class BufferedDC {
 public:
  // copyTarget: painting starts from what the target shows (else from transparent black).
  BufferedDC(cairo_t* target, const rfb::Rect& r, bool copyTarget = false);
  // Paints the buffer onto the target at the rectangle.
  ~BufferedDC();
  BufferedDC(const BufferedDC&) = delete;
  BufferedDC& operator=(const BufferedDC&) = delete;

  // What to paint into, in the target's coordinates.
  cairo_t* dc() const { return paint_; }

 private:
  cairo_t* target_;
  rfb::Rect rect_;
  cairo_t* paint_;
};

}  // namespace os

// A read-only view of part of another buffer.
#pragma once

#include <rfb/PixelBuffer.h>

namespace rfb {

class SubPixelBuffer : public PixelBuffer {
 public:
  // relative: the view's coordinates start at r's top-left corner; otherwise they are the
  // parent's.
  SubPixelBuffer(const PixelBuffer& parent, const Rect& r, bool relative);

  const uint8_t* getPixelsR(const Rect& r, int* stride) const override;

 private:
  const PixelBuffer& parent_;
  Point offset_;
};

}  // namespace rfb

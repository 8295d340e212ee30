// The built-in images by name, loaded into pixel buffers at a requested size and shared through
// one cache of the process, with variants for dark backgrounds.
//
// An image is premultiplied ARGB, as cairo draws it. A name that loads nothing gives an empty
// image (never null); a request at the image's own size (0 x 0) finds an earlier one at that
// size, also a failed one, while a request with a size matches only an image of exactly that
// size. Entries stay for the process.
//
// User-interface thread only.
#pragma once

#include <os/DibPixelBuffer.h>
#include <plat/SharedPtr.h>
#include <rfb/Rect.h>

namespace ui {

class NamedImageWin : public os::DibPixelBuffer {
 public:
  // size 0 x 0: the image's own size at the display's scale. Errors are logged on log source
  // "NamedImageWin": a badly sized image always, at error level; others (an unknown name) at
  // debug level, and only when logErrors is set.
  NamedImageWin(const char* name, rfb::Point size, bool logErrors);

  bool naturalSize() const { return naturalSize_; }

 private:
  bool naturalSize_;
};

using NamedImagePtr = plat::SharedPtr<NamedImageWin>;

// The cached image, loading it on the first request.
NamedImagePtr findNamedImage(const char* name, rfb::Point size, bool logErrors);
// The image as the desktop's background wants it: on a dark background the "<name>_darkbg"
// variant when there is one (looked up quietly), else the image itself.
NamedImagePtr getNamedImage(const char* name, rfb::Point size = rfb::Point(0, 0));

}  // namespace ui

// A list of equally sized images that list views show their items' icons from.
//
// Images are kept as GDK pixbufs with straight alpha, as GTK's views draw them: an image whose
// format has alpha is added as an unpremultiplied copy (the given buffer stays as it is), passed
// through its mask, and scaled to the list's size when it differs.
//
// User-interface thread only.
#pragma once

#include <os/DibPixelBuffer.h>

#include <vector>

typedef struct _GdkPixbuf GdkPixbuf;

namespace ui {

class ImageList {
 public:
  // Colour depths and the mask flag of create.
  static constexpr unsigned ILC_MASK = 0x1;
  static constexpr unsigned ILC_COLOR4 = 0x4;
  static constexpr unsigned ILC_COLOR8 = 0x8;
  static constexpr unsigned ILC_COLOR16 = 0x10;
  static constexpr unsigned ILC_COLOR24 = 0x18;
  static constexpr unsigned ILC_COLOR32 = 0x20;

  ImageList() = default;
  ~ImageList() { destroy(); }
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;

  // Empties the list and makes it hold images of width x height; room for initialCount. Throws
  // plat::SystemException "ImageList_Create" for a size that cannot be.
  void create(int width, int height, int initialCount, unsigned colourDepth, bool mask);
  // The index of the added image; -1 when it could not be added.
  int addImage(const os::DibPixelBuffer& image);
  void destroy();

  int count() const { return static_cast<int>(images_.size()); }
  // Owned by the list.
  GdkPixbuf* image(int index) const { return images_.at(index); }
  int width() const { return width_; }
  int height() const { return height_; }
  unsigned flags() const { return flags_; }

 private:
  std::vector<GdkPixbuf*> images_;
  int width_ = 0, height_ = 0;
  unsigned flags_ = 0;
};

}  // namespace ui

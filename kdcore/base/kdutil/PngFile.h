// PNG images decoded from memory, and the built-in images chosen by name in the variant that
// fits the display scale ("<name>", "<name>_2x" or "<name><w>x<h>"), scaled where none fits.
#pragma once

#include <plat/Exception.h>
#include <plat/String.h>
#include <rfb/PixelBuffer.h>

#include <cstdint>
#include <memory>

namespace kdutil {

struct PngState;

class PngException : public plat::Exception {
 public:
  template <typename... Args>
  explicit PngException(const char* fmt, Args... args) : plat::Exception(fmt, args...) {
    setTypeName("PngException");
  }
};

class NamedImageNotFound : public plat::Exception {
 public:
  explicit NamedImageNotFound(const char* name) : plat::Exception("Bad image name '%s'", name) {
    setTypeName("NamedImageNotFound");
  }
};

class NamedImageBadSize : public plat::Exception {
 public:
  template <typename... Args>
  explicit NamedImageBadSize(const char* fmt, Args... args) : plat::Exception(fmt, args...) {
    setTypeName("NamedImageBadSize");
  }
};

// Decodes to 4 bytes per pixel, blue, green, red, then alpha (argb8888Native) or 0
// (rgb888Native). Interlaced images are de-interlaced. An image loads once.
class PngFile : public rfb::ImageLoader {
 public:
  // The data must outlive the object. Throws PngException "<libpng message>: <name>".
  PngFile(const uint8_t* data, int size, bool premultiply, const char* name);
  ~PngFile() override;
  PngFile(const PngFile&) = delete;
  PngFile& operator=(const PngFile&) = delete;

  rfb::Point getSize() const override { return size_; }
  const rfb::PixelFormat& getPf() const override { return *pf_; }
  // The target's format must be the image's.
  void load(rfb::WritablePixelBuffer& target, rfb::Point position) override;

 private:
  [[noreturn]] void fail() const;

  const uint8_t* data_;
  int dataSize_;
  int position_ = 0;
  const rfb::PixelFormat* pf_;
  rfb::Point size_;
  bool premultiply_;
  plat::String name_;
  std::unique_ptr<PngState> png_;
};

// The display scale in quarters of 100 %: the setting ppmm (4 at 96 dpi).
int displayScale();

class NamedImageFinder {
 public:
  virtual ~NamedImageFinder() = default;
  // Makes the image of that exact resource name (without ".png") current; false when none.
  virtual bool tryLoad(const char* name) = 0;
  // The size of the current image (the loaders' getSize is the size they deliver).
  virtual rfb::Point foundSize() const = 0;
  virtual bool hasImage() const = 0;

  // Chooses the variant for the wanted size (0x0: the natural size at the display scale) and
  // sets size to what is to be delivered.
  void find(const char* name, rfb::Point& size);
};

// A built-in image by name, delivered at the chosen size.
class NamedImageLoader : public rfb::ImageLoader, public NamedImageFinder {
 public:
  NamedImageLoader(const char* name, rfb::Point size, bool premultiply);

  bool tryLoad(const char* name) override;
  bool hasImage() const override { return image_ != nullptr; }
  rfb::Point getSize() const override { return size_; }
  const rfb::PixelFormat& getPf() const override { return image_->getPf(); }
  void load(rfb::WritablePixelBuffer& target, rfb::Point position) override;
  rfb::Point foundSize() const override { return image_->getSize(); }

 private:
  rfb::Point size_;
  bool premultiply_;
  std::unique_ptr<PngFile> image_;
};

// Another loader's image delivered at a given size.
class ScaledImageLoader : public rfb::ImageLoader {
 public:
  ScaledImageLoader(rfb::ImageLoader* inner, rfb::Point size) : inner_(inner), size_(size) {}
  rfb::Point getSize() const override { return size_; }
  const rfb::PixelFormat& getPf() const override { return inner_->getPf(); }
  void load(rfb::WritablePixelBuffer& target, rfb::Point position) override;

 private:
  rfb::ImageLoader* inner_;
  rfb::Point size_;
};

}  // namespace kdutil

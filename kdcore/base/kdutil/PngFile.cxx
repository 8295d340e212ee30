/*
 * Decodes PNG data held in memory into pixel buffers, and picks, loads and scales the built-in
 * images named by resource. PngFile reads the header in its constructor and the rows in load,
 * through libpng with the data fed from memory. libpng errors come back through onError as a
 * longjmp and are rethrown as PngException. NamedImageFinder::find chooses a variant by display
 * scale and wanted size, using the tryLoad and foundSize of NamedImageLoader. The loader then
 * delivers that image directly, or through ScaledImageLoader when its size differs from the chosen
 * one.
 */
#include <kdutil/PngFile.h>

#include <kdutil/Scaler.h>
#include <os/BuiltinResource.h>
#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <rfb/Composite.h>
#include <rfb/ManagedPixelBuffer.h>

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace kdutil {

// libpng's structures and the jump target its error function returns to. Every function that
// arms the target keeps only trivially destructible locals, since a jump skips destructors.
struct PngState {
  png_structp pp = nullptr;
  png_infop ip = nullptr;
  jmp_buf jump;
  // Filled by onError and read by fail; snprintf cuts longer libpng messages to fit.
  char message[200] = "";
  ~PngState() { png_destroy_read_struct(&pp, ip ? &ip : nullptr, nullptr); }
};

namespace {

// libpng needs its error function not to return: the jump goes to whichever setjmp ran last, in
// the constructor or in load.
void onError(png_structp pp, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(pp));
  snprintf(state->message, sizeof(state->message), "%s", message);
  longjmp(state->jump, 1);
}

}  // namespace

void PngFile::fail() const {
  throw PngException("%s: %s", png_->message, name_.c_str());
}

PngFile::PngFile(const uint8_t* data, int size, bool premultiply, const char* name)
    : data_(data),
      dataSize_(size),
      pf_(&rfb::PixelFormat::rgb888Native()),
      premultiply_(premultiply),
      name_(name ? name : "<unknown>"),
      png_(std::make_unique<PngState>()) {
  PngState& p = *png_;
  // The state, not this object, is the error pointer, so that onError reaches the message buffer
  // and jump target.
  p.pp = png_create_read_struct(PNG_LIBPNG_VER_STRING, &p, onError, nullptr);
  PLAT_ASSERT(p.pp);
  p.ip = png_create_info_struct(p.pp);
  PLAT_ASSERT(p.ip);
  if (setjmp(p.jump)) fail();
  png_set_read_fn(p.pp, this, [](png_structp pp, png_bytep out, size_t length) {
    auto* self = static_cast<PngFile*>(png_get_io_ptr(pp));
    // position_ never passes dataSize_: a read beyond the data becomes a libpng error, so it ends
    // in PngException instead of an overrun.
    if (length > static_cast<size_t>(self->dataSize_ - self->position_))
      png_error(pp, "Bad PNG data");
    memcpy(out, self->data_ + self->position_, length);
    self->position_ += static_cast<int>(length);
  });
  png_read_info(p.pp, p.ip);
  // Together these turn every input into 8-bit BGR plus a fourth byte: palette, gray and low-bit
  // images are expanded, 16-bit channels cut to 8, and a 0 filler added where there is no alpha.
  png_set_bgr(p.pp);
  png_set_expand(p.pp);
  png_set_strip_16(p.pp);
  png_set_gray_to_rgb(p.pp);
  png_set_filler(p.pp, 0, PNG_FILLER_AFTER);
  // Interlaced images are read pass by pass into the same rows.
  png_set_interlace_handling(p.pp);
  png_read_update_info(p.pp, p.ip);
  size_ = rfb::Point(static_cast<int>(png_get_image_width(p.pp, p.ip)),
                     static_cast<int>(png_get_image_height(p.pp, p.ip)));
  int type = png_get_color_type(p.pp, p.ip);
  // After the transforms the reported type decides the format. RGB_ALPHA puts alpha in the fourth
  // byte; RGB keeps the 0 filler; any other type throws.
  if (type == PNG_COLOR_TYPE_RGB_ALPHA)
    pf_ = &rfb::PixelFormat::argb8888Native();
  else if (type != PNG_COLOR_TYPE_RGB)
    throw PngException("PNG color type %d not supported: %s", type, name_.c_str());
}

PngFile::~PngFile() = default;

void PngFile::load(rfb::WritablePixelBuffer& target, rfb::Point position) {
  PLAT_ASSERT(target.getPf().equal(*pf_));
  rfb::Rect r = rfb::Rect::fromSize(position, size_.x, size_.y);
  int stride;
  uint8_t* rows = target.getPixelsRW(r, &stride);
  // stride counts pixels, and every format here has 4 bytes per pixel.
  const size_t rowBytes = static_cast<size_t>(stride) * 4;
  PngState& p = *png_;
  // Returns the number of passes: 7 for an Adam7 image, 1 otherwise. Each pass rewrites the same
  // target rows.
  const int passes = png_set_interlace_handling(p.pp);
  // Re-armed here because the constructor's jump target is no longer valid once the constructor
  // has returned.
  if (setjmp(p.jump)) fail();
  for (int pass = 0; pass < passes; pass++)
    for (int y = 0; y < size_.y; y++)
      png_read_row(p.pp, rows + y * rowBytes, nullptr);
  if (premultiply_ && pf_->hasAlpha())
    rfb::composite(target, position, target, r, rfb::pixelOpPremultiply);
}

int displayScale() {
  return plat::params::ppmm.getInt();
}

namespace {

// n * m / 8, rounded half away from zero.
int scale(int n, int m) {
  // Example: n = 10, m = 10 gives 100, and (100 + 4) / 8 = 13; -100 gives -13.
  int p = n * m;
  return (p + (p < 0 ? -4 : 4)) / 8;
}

}  // namespace

// Example at s = 6 with a 16x16 plain image and a 32x32 _2x image: size becomes 24x24 from both,
// so nothing throws. "name24x24" is tried next. If it is missing, the plain image is too narrow,
// so the _2x image is loaded and later scaled to 24.
void NamedImageFinder::find(const char* name, rfb::Point& size) {
  const int s = displayScale();
  if (size == rfb::Point(0, 0)) {
    if (tryLoad(name)) {
      rfb::Point n = foundSize();
      size = rfb::Point(scale(n.x, 2 * s), scale(n.y, 2 * s));
      // At s = 4 the plain image's natural size is its size, so it is used as is.
      if (s == 4) return;
    }
    if (tryLoad(plat::DString("%s_2x", name).c_str())) {
      rfb::Point n = foundSize();
      rfb::Point half(scale(n.x, s), scale(n.y, s));
      if (size != rfb::Point(0, 0) && size != half)
        throw NamedImageBadSize("Badly sized image '%s': @2x/@1x images differ", name);
      size = half;
      if (s == 8) return;
    }
    if (size == rfb::Point(0, 0)) throw NamedImageNotFound(name);
  }
  if (tryLoad(plat::DString("%s%dx%d", name, size.x, size.y).c_str())) {
    if (foundSize() != size)
      throw NamedImageBadSize("Badly sized image '%s%dx%d'", name, size.x, size.y);
    return;
  }
  // A failed tryLoad keeps the earlier image current, so a missing _2x leaves the plain image even
  // when it is narrower.
  if (tryLoad(name) && foundSize().x >= size.x) return;
  tryLoad(plat::DString("%s_2x", name).c_str());
  if (!hasImage()) throw NamedImageNotFound(name);
}

NamedImageLoader::NamedImageLoader(const char* name, rfb::Point size, bool premultiply)
    : size_(size), premultiply_(premultiply) {
  find(name, size_);
}

bool NamedImageLoader::tryLoad(const char* name) {
  os::BuiltinResource res = os::findBuiltinResource(plat::DString("%s.png", name).c_str());
  if (!res.data) return false;
  image_ = std::make_unique<PngFile>(res.data, res.size, premultiply_, name);
  return true;
}

void NamedImageLoader::load(rfb::WritablePixelBuffer& target, rfb::Point position) {
  // When the chosen size differs from the found image's size, scaling goes through a temporary
  // ScaledImageLoader.
  if (image_->getSize() == size_) {
    image_->load(target, position);
  } else {
    ScaledImageLoader scaled(image_.get(), size_);
    scaled.load(target, position);
  }
}

void ScaledImageLoader::load(rfb::WritablePixelBuffer& target, rfb::Point position) {
  if (inner_->getSize() == size_) {
    inner_->load(target, position);
    return;
  }
  PLAT_ASSERT(target.getPf().equal(inner_->getPf()));
  rfb::ManagedPixelBuffer source(inner_);
  int stride;
  uint8_t* pixels = target.getPixelsRW(rfb::Rect::fromSize(position, size_.x, size_.y), &stride);
  Scaler scaler;
  // The scaler keeps the target's format: adoptFormat is false and the assertion above makes both
  // formats the same.
  scaler.setSource(&source, false);
  scaler.setDstPf(target.getPf(), target.getColourMap());
  scaler.setDstSize(size_.x, size_.y);
  scaler.updateKernel();
  scaler.getImage(pixels, rfb::Rect(0, 0, size_.x, size_.y), stride);
}

}  // namespace kdutil

// A read-only view of a source buffer in another pixel format, translated through lookup tables
// that are built once whenever a format, colour map or reduced format changes.
#pragma once

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/Translate.h>

#include <memory>
#include <optional>
#include <vector>

namespace rfb {

class TransPixelBuffer : public PixelBuffer {
 public:
  // useComponentTablesFor16: 16 bpp true-colour input uses three small tables instead of one of
  // 65536 entries.
  explicit TransPixelBuffer(bool useComponentTablesFor16 = false);

  void getImage(void* dst, const Rect& r, int dstStride = 0) const override;
  // Translated pixels are valid until the next call.
  const uint8_t* getPixelsR(const Rect& r, int* stride) const override;
  const ColourMap* getColourMap() const override;
  void grabRegion(const Region& region) const override;

  void setSource(const PixelBuffer* source);
  // The output format.
  void setPf(const PixelFormat& pf);
  void setColourMap(const ColourMap* cm);
  // Limits the colour precision to a true-colour format's channel depths; from the next
  // re-initialisation on.
  void setReducedFormat(const PixelFormat& pf);

  // Null when the source's pixels are handed out as they are.
  TranslateFn translateFunction() const { return translate_; }

 private:
  void initTranslator();

  const bool useComponentTablesFor16_;
  const PixelBuffer* source_ = nullptr;
  PixelFormat inPf_;
  std::vector<uint8_t> table_;
  TranslateFn translate_ = nullptr;
  std::unique_ptr<ColorCubeOrth> cube_;
  const ColourMap* colourMapOverride_ = nullptr;
  mutable std::unique_ptr<ManagedPixelBuffer> scratch_;
  std::optional<PixelFormat> reducedFormat_;
};

}  // namespace rfb

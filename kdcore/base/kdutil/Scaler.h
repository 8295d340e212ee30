// Area-averaging resampler: every destination pixel is the average of the source area it
// covers, each source pixel weighted by the exact length of its overlap, in fixed point.
#pragma once

#include <rfb/PixelBuffer.h>

#include <cstdint>
#include <vector>

namespace kdutil {

class Scaler : public rfb::ImageGetter {
 public:
  // All that a kernel needs for one destination rectangle. Positions are in fine units: a source
  // pixel is dstSize.x units wide and a destination pixel srcSize.x (likewise vertically).
  struct Job {
    int width, height;
    uint8_t* dst;
    int dstStride;
    const rfb::PixelFormat* dstPf;
    const rfb::ColourMap* dstCm;
    const uint8_t* src;
    int srcStride;
    const rfb::PixelFormat* srcPf;
    const rfb::ColourMap* srcCm;
    int64_t srcStartX, srcStartY, dstStartX, dstStartY;
    int srcW, srcH, dstW, dstH;
    int64_t* acc;
  };
  using Kernel = void (*)(const Job& job);

  Scaler() = default;

  // Takes the source's size; with adoptFormat also its format and colour map as the output's.
  void setSource(const rfb::PixelBuffer* source, bool adoptFormat);
  void setDstSize(int width, int height);
  void setDstPf(const rfb::PixelFormat& pf, const rfb::ColourMap* cm);
  // Chooses the kernel for the current sizes and formats.
  void updateKernel();

  // Fills r, in destination coordinates, with scaled pixels.
  void getImage(void* dst, const rfb::Rect& r, int dstStride = 0) const override;

  static Kernel selectKernel(const rfb::PixelFormat& src, const rfb::PixelFormat& dst);
  static bool canScale(const rfb::PixelFormat& src, const rfb::PixelFormat& dst) {
    return selectKernel(src, dst) != nullptr;
  }

  const rfb::PixelBuffer* source() const { return source_; }
  rfb::Point srcSize() const { return srcSize_; }
  rfb::Point dstSize() const { return dstSize_; }
  const rfb::PixelFormat& dstPf() const { return dstPf_; }
  const rfb::ColourMap* dstColourMap() const { return dstCm_; }

 private:
  rfb::Point srcSize_, dstSize_;
  mutable std::vector<int64_t> acc_;
  const rfb::PixelBuffer* source_ = nullptr;
  rfb::PixelFormat dstPf_;
  const rfb::ColourMap* dstCm_ = nullptr;
  Kernel kernel_ = nullptr;
};

}  // namespace kdutil

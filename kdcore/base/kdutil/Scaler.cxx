#include <kdutil/Scaler.h>

#include <rfb/ColourMap.h>
#include <rfb/PixelRows.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace kdutil {

using rfb::Colour;
using rfb::PixelFormat;

namespace {

constexpr int kShift = 23;  // fixed-point reciprocals of 2^23 / size

// How a kernel reads channels from a source pixel and packs them into a destination pixel.
enum class Mode {
  Raw,            // same format: raw channel values, no rescaling
  RawAlpha,       // same format with alpha: four raw channels
  Convert,        // normalised to 8 bits, packed as pixelFromRGB does, byte-swapped both sides
  ToAlpha,        // normalised, with alpha, into a 32 bpp destination with alpha
  OpaqueToAlpha,  // as ToAlpha from a source without alpha, which reads 255 everywhere
};

// Channels averaged per pixel. An opaque source's alpha is the same everywhere, and so is its
// average: it is worked out once instead of per pixel.
template <Mode M>
constexpr int kChannels = M == Mode::RawAlpha || M == Mode::ToAlpha ? 4 : 3;

template <int B>
inline uint32_t load(const uint8_t* p) {
  return rfb::readPixel(p, B);
}

// The stages below take what their loops read as plain values or local copies: a store into a
// row could otherwise alias it and force a reload on every pixel.

// Decodes n source pixels into planes of channel values, channel k at d + plane * k. Each format
// case has a loop of its own, so that no pixel tests the format.
template <int SB, Mode M, typename Sum>
void decodeRow(const uint8_t* s, int n, const PixelFormat& srcPf, const rfb::ColourMap* cm, Sum* d,
               size_t plane) {
  const PixelFormat pf = srcPf;
  auto each = [&](auto read) {
    for (int i = 0; i < n; ++i) {
      int c[4];
      read(load<SB>(s + i * SB), c);
      for (int k = 0; k < kChannels<M>; ++k)
        d[plane * k + i] = c[k];
    }
  };
  if constexpr (M == Mode::Raw || M == Mode::RawAlpha) {
    each([&](uint32_t p, int* c) {
      c[0] = (p >> pf.redShift) & pf.redMax;
      c[1] = (p >> pf.greenShift) & pf.greenMax;
      c[2] = (p >> pf.blueShift) & pf.blueMax;
      if constexpr (M == Mode::RawAlpha) c[3] = (p >> pf.alphaShift) & pf.alphaMax;
    });
    return;
  }
  auto swap = [big = pf.bigEndian](uint32_t p) {
    if (big) {
      if constexpr (SB == 2) p = __builtin_bswap16(static_cast<uint16_t>(p));
      if constexpr (SB == 4) p = __builtin_bswap32(p);
    }
    return p;
  };
  if (!pf.trueColour) {
    each([&](uint32_t p, int* c) {
      Colour colour(0, 0, 0);
      if (cm) cm->getColour(static_cast<int>(swap(p)), colour);
      c[0] = colour.r, c[1] = colour.g, c[2] = colour.b, c[3] = 255;
    });
    return;
  }
  // Only a field of max 0 can start at bit 32: it reads 0 whatever it is shifted by.
  auto trueColour = [&](auto scale) {
    each([&](uint32_t p, int* c) {
      p = swap(p);
      auto field = [&](unsigned s, unsigned m) { return static_cast<int>((p >> (s & 31)) & m); };
      c[0] = field(pf.redShift, pf.redMax), c[1] = field(pf.greenShift, pf.greenMax),
      c[2] = field(pf.blueShift, pf.blueMax);
      if constexpr (scale) {
        c[0] = rfb::scaleTo8(c[0], pf.redMax), c[1] = rfb::scaleTo8(c[1], pf.greenMax),
        c[2] = rfb::scaleTo8(c[2], pf.blueMax);
      }
      if constexpr (M == Mode::ToAlpha)
        c[3] = rfb::scaleTo8(field(pf.alphaShift, pf.alphaMax), pf.alphaMax);
    });
  };
  if (pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255)
    trueColour(std::false_type{});
  else
    trueColour(std::true_type{});
}

template <int DB, Mode M>
inline uint32_t pack(const int* c, const PixelFormat& pf, const rfb::ColourMap* cm) {
  if constexpr (M == Mode::Raw) {
    return static_cast<uint32_t>(c[0]) << pf.redShift |
           static_cast<uint32_t>(c[1]) << pf.greenShift |
           static_cast<uint32_t>(c[2]) << pf.blueShift;
  } else if constexpr (M == Mode::RawAlpha) {
    return static_cast<uint32_t>(c[0]) << pf.redShift |
           static_cast<uint32_t>(c[1]) << pf.greenShift |
           static_cast<uint32_t>(c[2]) << pf.blueShift |
           static_cast<uint32_t>(c[3]) << pf.alphaShift;
  } else {
    uint32_t p;
    if (pf.trueColour) {
      int r = c[0], g = c[1], b = c[2];
      if (pf.redMax != 255 || pf.greenMax != 255 || pf.blueMax != 255) {
        r = rfb::scaleFrom8(r, pf.redMax), g = rfb::scaleFrom8(g, pf.greenMax),
        b = rfb::scaleFrom8(b, pf.blueMax);
      }
      auto place = [](uint32_t v, unsigned s) { return s < 32 ? v << s : 0u; };
      p = place(r, pf.redShift) | place(g, pf.greenShift) | place(b, pf.blueShift);
      if constexpr (M == Mode::ToAlpha || M == Mode::OpaqueToAlpha) {
        int a = pf.alphaMax == 255 ? c[3] : rfb::scaleFrom8(c[3], pf.alphaMax);
        p |= place(a, pf.alphaShift);
      }
    } else {
      p = cm ? cm->lookup(Colour(c[0], c[1], c[2])) : 0;
    }
    if constexpr (M == Mode::Convert) {
      if (pf.bigEndian) {
        if constexpr (DB == 2) p = __builtin_bswap16(static_cast<uint16_t>(p));
        if constexpr (DB == 4) p = __builtin_bswap32(p);
      }
    }
    return p;
  }
}

// Horizontal averages of a decoded row: column x sums taps pixels from d + first[x], each times
// its weight, rounds and shifts.
template <int NC, typename Sum>
void averageRow(const Sum* d, size_t dPlane, const int* first, const Sum* w, int taps, Sum round,
                int width, Sum* h) {
  if (taps == 2) {
    for (int x = 0; x < width; ++x, w += 2) {
      const Sum *px = d + first[x], w0 = w[0], w1 = w[1];
      for (int k = 0; k < NC; ++k)
        h[width * k + x] = (px[dPlane * k] * w0 + px[dPlane * k + 1] * w1 + round) >> kShift;
    }
    return;
  }
  for (int x = 0; x < width; ++x, w += taps)
    for (int k = 0; k < NC; ++k) {
      const Sum* px = d + dPlane * k + first[x];
      Sum sum = round;
      for (int i = 0; i < taps; ++i)
        sum += px[i] * w[i];
      h[width * k + x] = sum >> kShift;
    }
}

// Packs a row of channel planes into destination pixels.
template <int DB, Mode M, typename Sum>
void packRow(const Sum* o, int width, int alpha, const PixelFormat& dstPf, const rfb::ColourMap* cm,
             uint8_t* dst) {
  const PixelFormat pf = dstPf;
  for (int x = 0; x < width; ++x) {
    int c[4] = {0, 0, 0, alpha};
    for (int k = 0; k < kChannels<M>; ++k)
      c[k] = static_cast<int>(o[width * k + x]);
    rfb::writePixel(dst + x * DB, pack<DB, M>(c, pf, cm), DB);
  }
}

// The horizontal averages of the source rows of a rectangle, as planes of channels. They do not
// depend on the destination row: the last two rows are kept, so a row that crosses a destination
// row's edge is averaged once for both.
template <int SB, Mode M, typename Sum>
class RowAverages {
 public:
  static constexpr int NC = kChannels<M>;

  RowAverages(const Scaler::Job& j, Sum rx)
      : j_(j), width_(j.width), round_(rx * static_cast<Sum>(j.srcW / 2)), first_(j.width) {
    // Column x overlaps source pixels floor(left / dw) to ceil(right / dw) - 1, the same ones in
    // every row: their weights are worked out once. Every column gets as many taps as the
    // widest, at least two, the missing ones weighing 0: the common case of two (scaling up, or
    // down by less than about 2) then runs as a fixed two-term sum.
    const int64_t sw = j.srcW, dw = j.dstW;
    auto span = [&](int x) {
      const int64_t left = j.dstStartX + x * sw;
      return std::pair(left / dw, (left + sw + dw - 1) / dw);
    };
    const int64_t srcX0 = span(0).first;
    nSrc_ = static_cast<int>(span(width_ - 1).second - srcX0);
    for (int x = 0; x < width_; ++x)
      taps_ = std::max(taps_, static_cast<int>(span(x).second - span(x).first));
    weights_.resize(static_cast<size_t>(width_) * taps_);
    for (int x = 0; x < width_; ++x) {
      const auto [a, b] = span(x);
      const int64_t left = j.dstStartX + x * sw, right = left + sw;
      first_[x] = static_cast<int>(a - srcX0);
      for (int64_t si = a; si < b; ++si)
        weights_[static_cast<size_t>(x) * taps_ + (si - a)] =
            rx * static_cast<Sum>(std::min((si + 1) * dw, right) - std::max(si * dw, left));
    }
    // Zero pixels after the source columns, for the taps of the last columns that weigh 0.
    dPlane_ = static_cast<size_t>(nSrc_ + taps_ - 1);
    decoded_.resize(dPlane_ * NC);
    rows_.resize(rowSize() * 2);
  }

  size_t rowSize() const { return static_cast<size_t>(width_) * NC; }

  // The averages of a source row, absolute in the source.
  const Sum* get(int64_t row) {
    for (int b = 0; b < 2; ++b)
      if (ids_[b] == row) return &rows_[rowSize() * b];
    const int b = ids_[0] < ids_[1] ? 0 : 1;  // rows only move down: the older goes
    ids_[b] = row;
    const int64_t firstRow = j_.srcStartY / j_.dstH;
    decodeRow<SB, M>(j_.src + static_cast<ptrdiff_t>(row - firstRow) * j_.srcStride * SB, nSrc_,
                     *j_.srcPf, j_.srcCm, decoded_.data(), dPlane_);
    averageRow<NC>(decoded_.data(), dPlane_, first_.data(), weights_.data(), taps_, round_, width_,
                   &rows_[rowSize() * b]);
    return &rows_[rowSize() * b];
  }

 private:
  const Scaler::Job& j_;
  const int width_;
  const Sum round_;
  int nSrc_ = 0, taps_ = 2;
  size_t dPlane_ = 0;
  std::vector<int> first_;
  std::vector<Sum> weights_, decoded_, rows_;
  int64_t ids_[2] = {-1, -1};
};

// The common algorithm of every kernel; one instance per pixel size, mode and width of the sums.
// The reciprocals are folded into the weights: Rx * (S + sw / 2) is exactly the sum of value *
// (Rx * overlap) plus Rx * (sw / 2), one multiplication fewer per channel; likewise with Ry.
// Channel values of at most 255 keep every sum below 2^31; wider raw channels need 64 bits.
// Rows are held as one plane per channel, so that the loops along a row vectorise.
template <int SB, int DB, Mode M, typename Sum>
void kernel(const Scaler::Job& j) {
  const int64_t sw = j.srcW, sh = j.srcH, dh = j.dstH;
  const Sum rx = static_cast<Sum>((int64_t{1} << kShift) / sw),
            ry = static_cast<Sum>((int64_t{1} << kShift) / sh);
  const Sum roundY = ry * static_cast<Sum>(sh / 2);
  RowAverages<SB, M, Sum> averages(j, rx);
  const size_t n = averages.rowSize();

  int alpha = 0;
  if constexpr (M == Mode::OpaqueToAlpha) {
    const int64_t h = (255 * int64_t{rx} * sw + int64_t{rx} * (sw / 2)) >> kShift;
    alpha = static_cast<int>((h * ry * sh + roundY) >> kShift);
  }
  std::vector<Sum> out(n);
  int64_t* const acc = j.acc;
  std::fill(acc, acc + n, 0);
  uint8_t* dstRow = j.dst;
  for (int y = 0; y < j.height; ++y, dstRow += static_cast<ptrdiff_t>(j.dstStride) * DB) {
    const int64_t dTop = j.dstStartY + y * sh, dBottom = dTop + sh;
    const int64_t top = dTop / dh, bottom = (dBottom + dh - 1) / dh;  // source rows overlapped
    if (bottom - top <= 2) {
      // At most two rows, always so when scaling up: both are kept, so the output is blended
      // from them directly, without the accumulator.
      const int64_t v0 = std::min((top + 1) * dh, dBottom) - dTop, v1 = sh - v0;
      const Sum* h0 = averages.get(top);
      const Sum* h1 = v1 ? averages.get(top + 1) : h0;
      const Sum k0 = ry * static_cast<Sum>(v0), k1 = ry * static_cast<Sum>(v1);
      for (size_t i = 0; i < n; ++i)
        out[i] = (h0[i] * k0 + h1[i] * k1 + roundY) >> kShift;
    } else {
      for (int64_t row = top; row < bottom; ++row) {
        const Sum* h = averages.get(row);
        const Sum k =
            ry * static_cast<Sum>(std::min((row + 1) * dh, dBottom) - std::max(row * dh, dTop));
        for (size_t i = 0; i < n; ++i)
          acc[i] += h[i] * k;
      }
      for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<Sum>((acc[i] + roundY) >> kShift);
        acc[i] = 0;
      }
    }
    packRow<DB, M>(out.data(), j.width, alpha, *j.dstPf, j.dstCm, dstRow);
  }
}

void copyKernel(const Scaler::Job& j) {
  int bpp = j.dstPf->bpp / 8;
  rfb::copyPixelRows(j.src, j.dst, j.width, j.height, bpp, j.srcStride, j.dstStride);
}

template <Mode M, typename Sum, int SB>
Scaler::Kernel byDst(int db) {
  switch (db) {
    case 1:
      return kernel<SB, 1, M, Sum>;
    case 2:
      return kernel<SB, 2, M, Sum>;
    case 3:
      return kernel<SB, 3, M, Sum>;
    case 4:
      return kernel<SB, 4, M, Sum>;
  }
  return nullptr;
}

template <Mode M, typename Sum = int32_t>
Scaler::Kernel bySizes(int sb, int db) {
  switch (sb) {
    case 1:
      return byDst<M, Sum, 1>(db);
    case 2:
      return byDst<M, Sum, 2>(db);
    case 3:
      return byDst<M, Sum, 3>(db);
    case 4:
      return byDst<M, Sum, 4>(db);
  }
  return nullptr;
}

// Same-format kernels for raw channels of more than 8 bits sum in 64 bits.
template <Mode M>
Scaler::Kernel rawBySize(const PixelFormat& pf, int b) {
  if (std::max({pf.redMax, pf.greenMax, pf.blueMax, pf.alphaMax}) > 255)
    return bySizes<M, int64_t>(b, b);
  return bySizes<M>(b, b);
}

}  // namespace

Scaler::Kernel Scaler::selectKernel(const PixelFormat& src, const PixelFormat& dst) {
  int srcIdx = src.bpp / 8 - 1, dstIdx = dst.bpp / 8 - 1;
  PLAT_ASSERT(srcIdx >= 0 && srcIdx <= 3 && dstIdx >= 0 && dstIdx <= 3);
  int sb = srcIdx + 1, db = dstIdx + 1;
  if (!src.isValid() || !dst.isValid()) return nullptr;
  if (dst.trueColour && src.isNativeEndian() && dst.isNativeEndian()) {
    if (src.equal(dst)) {
      // The fixed rgb222, rgb565 and rgb888 layouts are instances of the same-format kernel.
      if (!dst.hasAlpha()) return rawBySize<Mode::Raw>(dst, db);
      if (db == 2 || db == 4) return rawBySize<Mode::RawAlpha>(dst, db);
      return nullptr;
    }
    if (dst.bpp == 32 && dst.hasAlpha())
      return src.trueColour && src.hasAlpha() ? bySizes<Mode::ToAlpha>(sb, 4)
                                              : bySizes<Mode::OpaqueToAlpha>(sb, 4);
  }
  if ((src.trueColour && src.hasAlpha()) || (dst.trueColour && dst.hasAlpha())) return nullptr;
  return bySizes<Mode::Convert>(sb, db);
}

void Scaler::setSource(const rfb::PixelBuffer* source, bool adoptFormat) {
  source_ = source;
  srcSize_ = source ? rfb::Point(source->width(), source->height()) : rfb::Point();
  if (source && adoptFormat) {
    dstPf_ = source->getPf();
    dstCm_ = source->getColourMap();
  }
  updateKernel();
}

void Scaler::setDstSize(int width, int height) {
  dstSize_ = rfb::Point(width, height);
}

void Scaler::setDstPf(const PixelFormat& pf, const rfb::ColourMap* cm) {
  dstPf_ = pf;
  dstCm_ = cm;
}

void Scaler::updateKernel() {
  if (!source_) return;
  if (source_->getPf().equal(dstPf_) && srcSize_ == dstSize_) {
    kernel_ = copyKernel;
    return;
  }
  if (acc_.size() < static_cast<size_t>(std::max(dstSize_.x, 0)) * 4)
    acc_.resize(static_cast<size_t>(dstSize_.x) * 4, 0);
  kernel_ = selectKernel(source_->getPf(), dstPf_);
}

void Scaler::getImage(void* dst, const rfb::Rect& r, int dstStride) const {
  if (r.isEmpty()) return;
  if (!kernel_) {
    if (!source_) throw plat::Exception("Scaler error: no source");
    char a[PixelFormat::printBufferSize] = "", b[PixelFormat::printBufferSize] = "";
    source_->getPf().print(a);
    dstPf_.print(b);
    throw plat::ExceptionFmt("Scaler error: %s to %s", a, b);
  }
  PLAT_ASSERT(srcSize_.x > 0 && srcSize_.y > 0 && dstSize_.x > 0 && dstSize_.y > 0);
  const int64_t sw = srcSize_.x, sh = srcSize_.y, dw = dstSize_.x, dh = dstSize_.y;
  const int64_t sx1 = r.x1 * sw / dw, sy1 = r.y1 * sh / dh;
  const int64_t sx2 = (r.x2 * sw + dw - 1) / dw, sy2 = (r.y2 * sh + dh - 1) / dh;
  const rfb::Rect srcRect = rfb::Rect(static_cast<int>(sx1), static_cast<int>(sy1),
                                      static_cast<int>(sx2), static_cast<int>(sy2))
                                .translate(source_->getRect().tl());
  if (acc_.size() < static_cast<size_t>(r.width()) * 4)
    acc_.resize(static_cast<size_t>(r.width()) * 4);
  Job j;
  j.width = r.width();
  j.height = r.height();
  j.dst = static_cast<uint8_t*>(dst);
  j.dstStride = dstStride ? dstStride : r.width();
  j.dstPf = &dstPf_;
  j.dstCm = dstCm_;
  j.src = source_->getPixelsR(srcRect, &j.srcStride);
  j.srcPf = &source_->getPf();
  j.srcCm = source_->getColourMap();
  j.srcStartX = sx1 * dw;
  j.srcStartY = sy1 * dh;
  j.dstStartX = r.x1 * sw;
  j.dstStartY = r.y1 * sh;
  j.srcW = srcSize_.x, j.srcH = srcSize_.y, j.dstW = dstSize_.x, j.dstH = dstSize_.y;
  j.acc = acc_.data();
  kernel_(j);
}

}  // namespace kdutil

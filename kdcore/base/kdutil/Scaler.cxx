#include <kdutil/Scaler.h>

#include <rfb/ColourMap.h>
#include <rfb/PixelRows.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <cstring>
#include <type_traits>

namespace kdutil {

using rfb::Colour;
using rfb::PixelFormat;

namespace {

constexpr int kShift = 23;  // fixed-point reciprocals of 2^23 / size

// How a kernel reads channels from a source pixel and packs them into a destination pixel.
enum class Mode {
  Raw,       // same format: raw channel values, no rescaling
  RawAlpha,  // same format with alpha: four raw channels
  Convert,   // normalised to 8 bits, packed as pixelFromRGB does, byte-swapped both sides
  ToAlpha,   // normalised, with alpha, into a 32 bpp destination with alpha
};

template <int B>
inline uint32_t load(const uint8_t* p) {
  return rfb::readPixel(p, B);
}

struct Channels {
  int c[4];
};

template <int SB, Mode M>
inline Channels readChannels(uint32_t p, const PixelFormat& pf, const rfb::ColourMap* cm) {
  Channels ch;
  if constexpr (M == Mode::Raw || M == Mode::RawAlpha) {
    ch.c[0] = (p >> pf.redShift) & pf.redMax;
    ch.c[1] = (p >> pf.greenShift) & pf.greenMax;
    ch.c[2] = (p >> pf.blueShift) & pf.blueMax;
    ch.c[3] = M == Mode::RawAlpha ? static_cast<int>((p >> pf.alphaShift) & pf.alphaMax) : 0;
  } else {
    if (pf.bigEndian) {
      if constexpr (SB == 2) p = __builtin_bswap16(static_cast<uint16_t>(p));
      if constexpr (SB == 4) p = __builtin_bswap32(p);
    }
    if (pf.trueColour) {
      auto field = [&](unsigned s, unsigned m) {
        return s < 32 ? static_cast<int>((p >> s) & m) : 0;
      };
      int r = field(pf.redShift, pf.redMax), g = field(pf.greenShift, pf.greenMax),
          b = field(pf.blueShift, pf.blueMax);
      if (pf.redMax != 255 || pf.greenMax != 255 || pf.blueMax != 255) {
        r = rfb::scaleTo8(r, pf.redMax), g = rfb::scaleTo8(g, pf.greenMax),
        b = rfb::scaleTo8(b, pf.blueMax);
      }
      ch.c[0] = r, ch.c[1] = g, ch.c[2] = b;
      ch.c[3] = pf.alphaMax ? rfb::scaleTo8(field(pf.alphaShift, pf.alphaMax), pf.alphaMax) : 255;
    } else {
      Colour c(0, 0, 0);
      if (cm) cm->getColour(static_cast<int>(p), c);
      ch.c[0] = c.r, ch.c[1] = c.g, ch.c[2] = c.b, ch.c[3] = 255;
    }
  }
  return ch;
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
      if constexpr (M == Mode::ToAlpha) {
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

// The common algorithm of every kernel; one instance per pixel size and mode.
template <int SB, int DB, Mode M>
void kernel(const Scaler::Job& j) {
  constexpr int NC = (M == Mode::RawAlpha || M == Mode::ToAlpha) ? 4 : 3;
  // Normalised channels are at most 255, so a row sum (at most 255 * sw) and its average fit 32
  // bits; raw channels of wide formats need 64.
  using Sum = std::conditional_t<M == Mode::Convert || M == Mode::ToAlpha, int32_t, int64_t>;
  const int64_t sw = j.srcW, sh = j.srcH, dw = j.dstW, dh = j.dstH;
  const int64_t rx = (int64_t{1} << kShift) / sw, ry = (int64_t{1} << kShift) / sh;
  const int64_t srcX0 = j.srcStartX / dw;  // first source column of the rectangle
  // Source columns the rectangle reads, decoded once per source row.
  const int64_t srcX1 = (j.dstStartX + j.width * sw + dw - 1) / dw;
  const int nSrc = static_cast<int>(srcX1 - srcX0);
  std::vector<int> decoded(static_cast<size_t>(nSrc) * NC);
  // Each destination column covers the same source pixels with the same overlaps in every row:
  // walk them once. A pixel that ends exactly on a column's edge belongs to that column only.
  std::vector<int> first(j.width), count(j.width), weights;
  weights.reserve(static_cast<size_t>(j.width) * (sw / dw + 2));
  {
    int64_t si = srcX0;
    for (int x = 0; x < j.width; ++x) {
      const int64_t cLeft = j.dstStartX + x * sw, cRight = cLeft + sw;
      first[x] = static_cast<int>(si - srcX0);
      for (;;) {
        const int64_t pLeft = si * dw, pRight = pLeft + dw;
        weights.push_back(static_cast<int>(std::min(pRight, cRight) - std::max(pLeft, cLeft)));
        ++count[x];
        if (pRight < cRight) {
          ++si;
          continue;
        }
        if (pRight == cRight) ++si;
        break;
      }
    }
  }
  int64_t* acc = j.acc;
  std::vector<Sum> hAvg(static_cast<size_t>(j.width) * NC);
  int64_t hRow = -1;
  std::fill(acc, acc + static_cast<size_t>(j.width) * 4, 0);

  int64_t srcRow = j.srcStartY / dh;  // absolute source row
  const int64_t firstSrcRow = srcRow;
  uint8_t* dstRow = j.dst;
  for (int y = 0; y < j.height; ++y, dstRow += static_cast<ptrdiff_t>(j.dstStride) * DB) {
    const int64_t dTop = j.dstStartY + y * sh, dBottom = dTop + sh;
    for (;;) {
      const int64_t sTop = srcRow * dh, sBottom = sTop + dh;
      const int64_t v = std::min(sBottom, dBottom) - std::max(sTop, dTop);
      if (v > 0) {
        // The horizontal averages of a source row do not depend on the destination row: a row
        // that crosses a destination row's edge is averaged once for both.
        if (srcRow != hRow) {
          hRow = srcRow;
          const uint8_t* s =
              j.src + static_cast<ptrdiff_t>(srcRow - firstSrcRow) * j.srcStride * SB;
          for (int i = 0; i < nSrc; ++i) {
            Channels ch = readChannels<SB, M>(load<SB>(s + i * SB), *j.srcPf, j.srcCm);
            for (int k = 0; k < NC; ++k)
              decoded[i * NC + k] = ch.c[k];
          }
          const int* w = weights.data();
          for (int x = 0; x < j.width; ++x) {
            const int* px = &decoded[static_cast<size_t>(first[x]) * NC];
            int64_t sum[NC] = {};
            for (int i = 0; i < count[x]; ++i, px += NC, ++w)
              for (int k = 0; k < NC; ++k)
                sum[k] += px[k] * *w;
            for (int k = 0; k < NC; ++k)
              hAvg[x * NC + k] = (rx * (sum[k] + sw / 2)) >> kShift;
          }
        }
        for (int x = 0; x < j.width; ++x) {
          int64_t* a = acc + x * 4;
          for (int k = 0; k < NC; ++k)
            a[k] += hAvg[x * NC + k] * v;
        }
      }
      if (sBottom < dBottom) {
        ++srcRow;
        continue;
      }
      if (sBottom == dBottom) ++srcRow;
      break;
    }
    for (int x = 0; x < j.width; ++x) {
      int64_t* a = acc + x * 4;
      int c[4] = {0, 0, 0, 0};
      for (int k = 0; k < NC; ++k) {
        c[k] = static_cast<int>((ry * (a[k] + sh / 2)) >> kShift);
        a[k] = 0;
      }
      rfb::writePixel(dstRow + x * DB, pack<DB, M>(c, *j.dstPf, j.dstCm), DB);
    }
  }
}

void copyKernel(const Scaler::Job& j) {
  int bpp = j.dstPf->bpp / 8;
  rfb::copyPixelRows(j.src, j.dst, j.width, j.height, bpp, j.srcStride, j.dstStride);
}

template <Mode M, int SB>
Scaler::Kernel byDst(int db) {
  switch (db) {
    case 1:
      return kernel<SB, 1, M>;
    case 2:
      return kernel<SB, 2, M>;
    case 3:
      return kernel<SB, 3, M>;
    case 4:
      return kernel<SB, 4, M>;
  }
  return nullptr;
}

template <Mode M>
Scaler::Kernel bySizes(int sb, int db) {
  switch (sb) {
    case 1:
      return byDst<M, 1>(db);
    case 2:
      return byDst<M, 2>(db);
    case 3:
      return byDst<M, 3>(db);
    case 4:
      return byDst<M, 4>(db);
  }
  return nullptr;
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
      if (!dst.hasAlpha()) return bySizes<Mode::Raw>(db, db);
      if (db == 2 || db == 4) return bySizes<Mode::RawAlpha>(db, db);
      return nullptr;
    }
    if (dst.bpp == 32 && dst.hasAlpha()) return bySizes<Mode::ToAlpha>(sb, 4);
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

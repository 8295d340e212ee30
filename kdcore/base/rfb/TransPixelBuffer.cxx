/*
 * Holds a translator for the current pair of source and output formats. initTranslator picks one
 * of three: none, a byte shuffle, or a table-driven function with its table; getImage runs it over
 * the source's pixels. setSource, setPf and setColourMap rebuild the translator, while
 * setReducedFormat waits for the next rebuild. getPixelsR translates into one reused scratch
 * buffer.
 */
#include <rfb/TransPixelBuffer.h>

#include <plat/Assertion.h>

namespace rfb {

TransPixelBuffer::TransPixelBuffer(bool useComponentTablesFor16)
    : useComponentTablesFor16_(useComponentTablesFor16) {}

void TransPixelBuffer::setSource(const PixelBuffer* source) {
  bool hadSource = source_ != nullptr;
  source_ = source;
  rect = source ? source->getRect() : Rect();
  if (!source) return;
  // Rebuilds only for a first source or a changed format; the rect follows any source.
  if (!hadSource || !source->getPf().equal(inPf_)) {
    inPf_ = source->getPf();
    initTranslator();
  }
}

void TransPixelBuffer::setPf(const PixelFormat& newPf) {
  if (newPf.equal(pf)) return;
  pf = newPf;
  if (source_) initTranslator();
}

void TransPixelBuffer::setColourMap(const ColourMap* cm) {
  colourMapOverride_ = cm;
  if (source_) initTranslator();
}

void TransPixelBuffer::setReducedFormat(const PixelFormat& reduced) {
  // A format that is not true colour is ignored, and the previous reduced format stays.
  if (reduced.trueColour) reducedFormat_ = reduced;
}

const ColourMap* TransPixelBuffer::getColourMap() const {
  // Priority runs from the explicit map, to the cube built for colour-mapped output, to the
  // source's own map.
  if (colourMapOverride_) return colourMapOverride_;
  if (cube_) return cube_.get();
  return source_ ? source_->getColourMap() : nullptr;
}

void TransPixelBuffer::grabRegion(const Region& region) const {
  if (source_) source_->grabRegion(region);
}

void TransPixelBuffer::getImage(void* dst, const Rect& r, int dstStride) const {
  PLAT_ASSERT(source_);
  // With no translator, the source's pixels pass through unchanged.
  if (!translate_) {
    source_->getImage(dst, r, dstStride);
    return;
  }
  if (r.isEmpty()) return;
  // Tables built for another source format would read past the pixels.
  PLAT_ASSERT(source_->getPf().equal(inPf_));
  int ss;
  const uint8_t* src = source_->getPixelsR(r, &ss);
  // A dstStride of 0 means rows packed at the rect's width.
  translate_(table_.data(), inPf_, src, ss, pf, dst, dstStride ? dstStride : r.width(), r.width(),
             r.height());
}

const uint8_t* TransPixelBuffer::getPixelsR(const Rect& r, int* stride) const {
  PLAT_ASSERT(source_);
  if (!translate_) return source_->getPixelsR(r, stride);
  if (r.isEmpty()) {
    if (stride) *stride = 0;
    return nullptr;
  }
  if (!scratch_) scratch_ = std::make_unique<ManagedPixelBuffer>(pf, Rect());
  // The scratch buffer is placed at r, so getPixelsRW(r) returns its first pixel.
  scratch_->setPf(pf);
  scratch_->setPosition(r.tl());
  scratch_->setSize(r.width(), r.height());
  int s;
  uint8_t* d = scratch_->getPixelsRW(r, &s);
  getImage(d, r, s);
  if (stride) *stride = s;
  return d;
}

void TransPixelBuffer::initTranslator() {
  PLAT_ASSERT(inPf_.isValid());
  PLAT_ASSERT(pf.isValid());
  cube_.reset();
  translate_ = nullptr;
  table_.clear();
  const PixelFormat* reduced = reducedFormat_ ? &*reducedFormat_ : nullptr;
  // The shortcuts below apply no reduction, so they are taken only when there is no reduced format
  // or it is no shallower than the output.
  const bool reducedOk = !reduced || reduced->depth >= pf.depth;
  const bool componentTables = inPf_.bpp > 16 || (inPf_.bpp == 16 && useComponentTablesFor16_);

  if (pf.trueColour) {
    // Identical formats leave translate_ null, so pixels are handed out unchanged.
    if (inPf_.equal(pf) && reducedOk) return;
    if (inPf_.bpp == 32 && pf.bpp == 24) {
      // t is built as the format the 32-to-24 shuffle yields from inPf_; the shuffle is chosen
      // only when t equals the output format.
      PixelFormat t = inPf_;
      t.bigEndian = !t.bigEndian;
      if (t.makeNativeEndian() && t.redShift >= 8 && t.greenShift >= 8 && t.blueShift >= 8 &&
          (!t.alphaMax || t.alphaShift >= 8)) {
        t.redShift -= 8, t.greenShift -= 8, t.blueShift -= 8;
        if (t.alphaMax) t.alphaShift -= 8;
        t.bpp = 24;
        if (t.equal(pf) && reducedOk) {
          translate_ = translate32to24;
          return;
        }
      }
    }
    if (inPf_.bpp == 24 && pf.bpp == 32) {
      // As above, t is the format the 24-to-32 shuffle would produce.
      PixelFormat t = inPf_;
      t.bigEndian = !t.bigEndian;
      if (t.makeNativeEndian()) {
        t.bpp = 32;
        if (t.equal(pf) && reducedOk) {
          translate_ = translate24to32;
          return;
        }
      }
    }
    if (inPf_.bpp == 32 && pf.bpp == 32 && inPf_.isByteAligned()) {
      PixelFormat t = inPf_;
      t.makeNativeEndian();
      // Shift 0 becomes 16 and 16 becomes 0, while 8 and 24 stay, which is the red-blue byte
      // exchange of translate32SwapRB.
      auto swap = [](uint8_t s) { return static_cast<uint8_t>(24 - (s + 8) % 32); };
      t.redShift = swap(t.redShift), t.greenShift = swap(t.greenShift);
      t.blueShift = swap(t.blueShift), t.alphaShift = swap(t.alphaShift);
      // Without alpha its shift is irrelevant, so the output's shift is copied to keep equal()
      // from failing on it.
      if (!t.alphaMax) t.alphaShift = pf.alphaShift;
      if (t.equal(pf) && reducedOk) {
        translate_ = translate32SwapRB;
        return;
      }
    }
    if (!inPf_.trueColour) {
      // Colour-mapped input goes through one table entry per input value, read through the
      // source's map.
      initSimpleTable(table_, inPf_, source_->getColourMap(), pf, nullptr, reduced);
      translate_ = translateSimpleFn(inPf_.bpp, pf.bpp);
    } else if (componentTables) {
      initRGBTables(table_, inPf_, pf, reduced);
      translate_ = translateRGBFn(inPf_.bpp, pf.bpp);
    } else {
      initSimpleTable(table_, inPf_, nullptr, pf, nullptr, reduced);
      translate_ = translateSimpleFn(inPf_.bpp, pf.bpp);
    }
    return;
  }

  if (inPf_.trueColour) {
    // The largest cube of n levels per channel whose n^3 colours fit the output depth.
    int colours = 1 << std::min<int>(pf.depth, 30);
    int n = 0;
    if (colours > 2) {
      n = 1;
      while ((n + 1) * (n + 1) * (n + 1) <= colours)
        ++n;
    }
    cube_ = std::make_unique<ColorCubeOrth>(n, n, n);
    // This is the override when one is set, or else the cube just built, so it is never null here.
    const ColourMap* cm = getColourMap();
    if (componentTables) {
      // An orthogonal map is indexed by the summed channel entries directly; otherwise each cube
      // colour is mapped through cm in a fourth table part.
      if (cm->isOrthogonal()) {
        initRGBCubeTables(table_, inPf_, *cm, pf, nullptr, reduced);
        translate_ = translateRGBFn(inPf_.bpp, pf.bpp);
      } else {
        initRGBCubeTables(table_, inPf_, *cube_, pf, cm, reduced);
        translate_ = translateRGBCubeFn(inPf_.bpp, pf.bpp);
      }
    } else {
      initSimpleTable(table_, inPf_, nullptr, pf, cm, reduced);
      translate_ = translateSimpleFn(inPf_.bpp, pf.bpp);
    }
    return;
  }

  // A colour-mapped input and output of one size with no override share pixel values, so nothing
  // is translated.
  if (inPf_.bpp == pf.bpp && !colourMapOverride_) return;
  initSimpleTable(table_, inPf_, source_->getColourMap(), pf, getColourMap(), reduced);
  translate_ = translateSimpleFn(inPf_.bpp, pf.bpp);
}

}  // namespace rfb

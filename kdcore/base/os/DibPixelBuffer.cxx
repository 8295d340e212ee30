/*
 * Holds a pixel buffer in bitmap-row layout, in heap or shared memory. Each change of format or
 * size goes through recreateDib, which allocates new memory and copies the overlapping top-left
 * pixels from the old memory, converting their format.
 */
#include <os/DibPixelBuffer.h>

#include <os/BitmapInfo.h>
#include <plat/Exception.h>
#include <rfb/Composite.h>

#include <algorithm>
#include <cstring>

namespace os {

DibPixelBuffer::DibPixelBuffer() {
  // bpp 0 stands for no memory: recreateDib allocates nothing for it.
  pf.bpp = pf.depth = 0;
  pf.trueColour = false;
  pf.redMax = pf.greenMax = pf.blueMax = pf.alphaMax = 0;
  pf.redShift = pf.greenShift = pf.blueShift = pf.alphaShift = 0;
}

DibPixelBuffer::DibPixelBuffer(const rfb::PixelFormat& pf_, const rfb::Rect& rect_,
                               const rfb::ColourMap* cm, bool sharedMem) {
  pf = pf_;
  rect = rect_;
  colourMap = cm;
  sharedMemWanted_ = sharedMem;
  // recreateDib reads stride as the old stride, so it needs a value before the first call.
  stride = rect.width();
  recreateDib();
}

DibPixelBuffer::~DibPixelBuffer() = default;

void DibPixelBuffer::setPf(const rfb::PixelFormat& newPf) {
  // An unchanged format keeps the memory and its pixels.
  if (newPf.equal(pf)) return;
  pf = newPf;
  recreateDib();
}

void DibPixelBuffer::setSize(int width, int height) {
  if (width == rect.width() && height == rect.height()) return;
  rect = rfb::Rect::fromSize(rect.tl(), width, height);
  recreateDib();
}

void DibPixelBuffer::setPfAndSize(const rfb::PixelFormat& newPf, int width, int height) {
  if (newPf.equal(pf) && width == rect.width() && height == rect.height()) return;
  pf = newPf;
  rect = rfb::Rect::fromSize(rect.tl(), width, height);
  recreateDib();
}

void DibPixelBuffer::recreateDib() {
  // The old memory stays alive until its pixels are copied over.
  std::unique_ptr<plat::SharedMem> oldShared = std::move(sharedMem_);
  std::unique_ptr<uint8_t[]> oldHeap = std::move(heap_);
  uint8_t* oldData = data;
  const int oldStride = stride;
  data = nullptr;
  stride = rect.width();
  // An empty rectangle or a zero-bit format ends with no memory; the old memory is freed on
  // return.
  if (rect.isEmpty() || pf.bpp == 0) return;

  BitmapInfo bi(pf, rect.width(), rect.height());
  int bytes = static_cast<int>(bi.bmiHeader.biSizeImage);
  if (!pf.isValid()) throw plat::Exception("Bad DIBSection format");
  if (sharedMemWanted_) {
    sharedMem_ = plat::SharedMem::create(bytes);
    data = reinterpret_cast<uint8_t*>(sharedMem_->data);
  } else {
    // Zero-filled, so heap pixels beyond the copied overlap start as zero.
    heap_.reset(new uint8_t[bytes]());
    data = heap_.get();
  }
  // stride counts pixels: at 32 bits and width 5, 20 row bytes give a stride of 5.
  stride = bi.rowBytes() / pf.bytesPerPixel();
  if (oldData) {
    // For example, going from 100x50 to 80x60 gives an overlap of 80x50. It is read in the old
    // format dibPf_ with the old stride and written in the new format.
    rfb::Rect overlap(0, 0, std::min(dibWidth_, rect.width()), std::min(dibHeight_, rect.height()));
    rfb::FullFramePixelBuffer from(dibPf_, overlap, colourMap, oldData, oldStride);
    rfb::FullFramePixelBuffer to(pf, overlap, colourMap, data, stride);
    rfb::composite(from, rfb::Point(0, 0), to, overlap, rfb::pixelOpCopy);
  }
  dibPf_ = pf;
  dibWidth_ = rect.width();
  dibHeight_ = rect.height();
}

std::unique_ptr<DibPixelBuffer> DibPixelBuffer::fromPixelBuffer(const rfb::PixelBuffer& src) {
  auto copy = std::make_unique<DibPixelBuffer>(src.getPf(), src.getRect(), nullptr, false);
  // The copy goes through the unpremultiply op into heap memory without a colour map.
  rfb::composite(src, src.getRect().tl(), *copy, copy->getRect(), rfb::pixelOpUnpremultiply);
  return copy;
}

}  // namespace os

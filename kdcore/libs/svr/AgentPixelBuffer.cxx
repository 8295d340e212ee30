/*
 * Builds the server's pixel buffer over the agent's shared-memory section, or over private
 * zero-filled memory when no section is given, after checking that the section can hold the
 * announced geometry.
 */
#include <svr/AgentPixelBuffer.h>

#include <svr/AgentMsgs.h>

#include <cstring>

namespace svr {

AgentPixelBuffer::AgentPixelBuffer(const rfb::PixelFormat& pf, const rfb::Rect& rect, int stride,
                                   std::unique_ptr<plat::SharedMem> shm)
    : rfb::FullFramePixelBuffer(pf, rect, &colourMap_, nullptr, stride),
      colourMap_(pf.trueColour ? 0 : 1 << std::min<int>(pf.depth, 8)),
      shm_(std::move(shm)) {
  // Uses this->stride as the base class settled it, not the argument, which may be 0.
  size_t nBytes = rfb::checkedImageBytes(this->stride, rect.height(), pf.bpp / 8);
  if (shm_) {
    // A section smaller than stride x height x bytes per pixel throws instead of being read past
    // its end.
    if (static_cast<size_t>(shm_->size) < nBytes)
      throw AgentProtocolError("shared memory of %d bytes is too small for %dx%d pixels",
                               shm_->size, this->stride, rect.height());
    data = reinterpret_cast<uint8_t*>(shm_->data);
  } else {
    // At least one byte, so data is never null even for an empty rectangle.
    private_ = std::make_unique<uint8_t[]>(std::max<size_t>(nBytes, 1));
    memset(private_.get(), 0, nBytes);
    data = private_.get();
  }
}

AgentPixelBuffer::~AgentPixelBuffer() = default;

}  // namespace svr

// The server's view of the agent's screen: the pixels of the shared-memory section the agent
// writes (rows top to bottom, stride pixels apart, no header), or private zero-filled memory
// while no section is known. Grabbing does nothing: the agent has already put the pixels there.

#pragma once

#include <rfb/ColourMap.h>
#include <rfb/PixelBuffer.h>

#include <plat/SharedMem.h>

#include <memory>

namespace svr {

class AgentPixelBuffer : public rfb::FullFramePixelBuffer {
 public:
  // stride in pixels, 0 for the width. With a section, it must hold stride x height pixels
  // (AgentProtocolError otherwise: the agent announced a geometry its memory cannot back).
  AgentPixelBuffer(const rfb::PixelFormat& pf, const rfb::Rect& rect, int stride,
                   std::unique_ptr<plat::SharedMem> shm);
  ~AgentPixelBuffer() override;

  // Gives the section up (for a new buffer over the same memory); the pixels stay where they
  // are until this buffer is destroyed.
  std::unique_ptr<plat::SharedMem> takeSharedMem() { return std::move(shm_); }
  bool hasSharedMem() const { return shm_ != nullptr; }

  rfb::ManagedColourMap& colourMap() { return colourMap_; }

 private:
  rfb::ManagedColourMap colourMap_;
  std::unique_ptr<plat::SharedMem> shm_;
  std::unique_ptr<uint8_t[]> private_;
};

}  // namespace svr

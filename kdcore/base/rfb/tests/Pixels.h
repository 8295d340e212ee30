// Pixel buffers in tests: filled with seeded noise, and read back for comparing.

#pragma once

#include <rfb/ManagedPixelBuffer.h>

#include <cstdint>
#include <random>
#include <vector>

namespace rfb::testing {

// Every pixel of the buffer's rectangle from a generator seeded with seed, within the depth of
// the buffer's format.
inline void randomFill(ManagedPixelBuffer& pb, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t mask = pb.getPf().bpp == 32 ? 0xffffffffu : (1u << pb.getPf().bpp) - 1;
  for (int y = pb.getRect().y1; y < pb.getRect().y2; ++y)
    for (int x = pb.getRect().x1; x < pb.getRect().x2; ++x)
      pb.setPixel(Point(x, y), rng() & mask);
}

// The pixels of the buffer's rectangle, row by row.
inline std::vector<uint32_t> pixels(const ManagedPixelBuffer& pb) {
  std::vector<uint32_t> v;
  for (int y = pb.getRect().y1; y < pb.getRect().y2; ++y)
    for (int x = pb.getRect().x1; x < pb.getRect().x2; ++x)
      v.push_back(pb.getPixel(Point(x, y)));
  return v;
}

}  // namespace rfb::testing

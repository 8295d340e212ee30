// Small shared types of the streams: a run of bytes that someone else owns, and the arithmetic of
// 32-bit stream positions.

#pragma once

#include <cstddef>
#include <cstdint>

namespace rdr {

struct Span {
  int length = 0;
  const uint8_t* data = nullptr;
};

// Stream positions are 32-bit counts that wrap rather than overflow.
inline int posAdd(int pos, ptrdiff_t n) {
  return static_cast<int>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(n));
}

}  // namespace rdr

// The bytes of an RFB viewer's messages (version 3.x), for the tests' hand-made viewers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svr::testing::clientmsg {

inline std::string be16(int v) {
  return std::string{char(v >> 8), char(v)};
}
inline std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// True colour with the given bits per pixel and depth, channels of maxima and shifts.
inline std::string setPixelFormat(int bpp, int depth, bool bigEndian, int redMax, int greenMax,
                                  int blueMax, int redShift, int greenShift, int blueShift) {
  return std::string{'\x00', 0, 0, 0, char(bpp), char(depth), char(bigEndian), 1} + be16(redMax) +
         be16(greenMax) + be16(blueMax) +
         std::string{char(redShift), char(greenShift), char(blueShift), 0, 0, 0};
}
inline std::string setEncodings(const std::vector<int32_t>& encodings) {
  std::string m{'\x02', '\x00'};
  m += be16(static_cast<int>(encodings.size()));
  for (int32_t e : encodings)
    m += be32(static_cast<uint32_t>(e));
  return m;
}
inline std::string updateRequest(int x, int y, int w, int h, bool incremental) {
  return std::string{'\x03', char(incremental)} + be16(x) + be16(y) + be16(w) + be16(h);
}
inline std::string key(uint32_t keysym, bool down) {
  return std::string{'\x04', char(down), 0, 0} + be32(keysym);
}
inline std::string pointer(int mask, int x, int y) {
  return std::string{'\x05', char(mask)} + be16(x) + be16(y);
}
inline std::string cutText(const std::string& text) {
  return std::string{'\x06', 0, 0, 0} + be32(static_cast<uint32_t>(text.size())) + text;
}

}  // namespace svr::testing::clientmsg

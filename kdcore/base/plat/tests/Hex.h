// Hexadecimal text of bytes and back, for tests that compare bytes with known answers or pass
// them through a line format to a peer program.

#pragma once

#include <plat/BinToHex.h>

#include <string>

namespace plat::test {

// Lower-case hexadecimal text.
inline std::string hex(const void* data, size_t len) {
  return hexEncode(data, static_cast<int>(len)).c_str();
}
inline std::string hex(const std::string& s) {
  return hex(s.data(), s.size());
}

// The bytes of lower- or upper-case hexadecimal text; spaces between bytes are passed over.
inline std::string unhex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

}  // namespace plat::test

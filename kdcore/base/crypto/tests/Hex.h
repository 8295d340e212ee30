// Hex text, byte strings and error texts for the tests' known answers and their exchanges with
// Python.

#pragma once

#include <plat/Exception.h>
#include <rdr/OutStream.h>
#include <rdr/Span.h>
#include <rdr/testing/Bytes.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace crypto::test {

inline std::string hex(const void* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = static_cast<const uint8_t*>(data)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}
inline std::string hex(const std::string& bytes) {
  return hex(bytes.data(), bytes.size());
}

inline std::string unhex(const std::string& text) {
  std::string s;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    s += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return s;
}

inline rdr::Span span(const std::string& bytes) {
  return rdr::Span{static_cast<int>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
}

inline std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

// The bytes that write puts out.
inline std::string written(const std::function<void(rdr::OutStream&)>& write) {
  rdr::MemOutStream out;
  write(out);
  return rdr::testing::contents(out);
}

// The message of the plat::Exception that f throws.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const plat::Exception& e) {
    return e.str();
  }
  return "no exception";
}

}  // namespace crypto::test

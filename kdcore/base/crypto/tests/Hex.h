// Hex text, byte strings and error texts for the tests' known answers and their exchanges with
// Python.

#pragma once

#include <plat/Exception.h>
#include <plat/tests/Hex.h>
#include <rdr/OutStream.h>
#include <rdr/Span.h>
#include <rdr/testing/Bytes.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace crypto::test {

using plat::test::hex;
using plat::test::unhex;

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

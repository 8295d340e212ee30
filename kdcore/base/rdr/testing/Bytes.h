// Byte strings in stream tests: written out by value, and what a memory stream holds.

#pragma once

#include <rdr/OutStream.h>

#include <initializer_list>
#include <string>

namespace rdr::testing {

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s.push_back(static_cast<char>(b));
  return s;
}

inline std::string contents(MemOutStream& out) {
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

}  // namespace rdr::testing

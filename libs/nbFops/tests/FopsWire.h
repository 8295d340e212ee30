// The wire forms the file browser's tests build their messages from.
#pragma once

#include <rdr/MemIoStream.h>
#include <rdr/testing/Bytes.h>

#include <cstdint>
#include <string>

namespace nbFops::test {

// A string as the messages carry it: its length, then its bytes.
inline std::string str(const std::string& s) {
  rdr::MemOutStream os;
  os.writeString(s.c_str());
  return rdr::testing::contents(os);
}

// A short string: a length byte, then the bytes.
inline std::string shortStr(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}

inline std::string u32(uint32_t v) {
  return rdr::testing::bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}

// A "Fops" message body: the type and the fields.
inline std::string msg(const char* type, const std::string& fields = "") {
  return shortStr(type) + fields;
}

inline bool has(const std::string& out, const std::string& part) {
  return out.find(part) != std::string::npos;
}

}  // namespace nbFops::test

// Names for numeric result codes.

#pragma once

namespace plat {

struct CodeName {
  int code;
  const char* name;
};

// A view over a fixed array of rows; nothing is copied.
struct CodeNameTable {
  template <int N>
  constexpr CodeNameTable(const CodeName (&rows)[N]) : count(N), entries(rows) {}

  // The name of the first row with that code, else dflt.
  const char* find(int code, const char* dflt) const {
    for (int i = 0; i < count; i++) {
      if (entries[i].code == code) return entries[i].name;
    }
    return dflt;
  }

  int count;
  const CodeName* entries;
};

}  // namespace plat

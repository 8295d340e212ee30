// Files built into the program: translations, images and packages that a library embeds with
// nb_resources() in its CMakeLists.txt. They are found by file name, in any case, and live as
// long as the program.

#pragma once

namespace os {

struct BuiltinResource {
  int size = 0;                         // 0 when not found
  const unsigned char* data = nullptr;  // null when not found
};

// Safe from any thread once static initialisation is over (each library's table joins then).
BuiltinResource findBuiltinResource(const char* name);

// One embedded file, as the generated code lists it.
struct BuiltinResourceEntry {
  const char* name;
  const unsigned char* data;
  int size;
};

// The generated code of each nb_resources() call holds one of these: it adds its table of
// entries, which must live until the process ends. A name that is already there keeps its
// first file.
class BuiltinResourceTable {
 public:
  BuiltinResourceTable(const BuiltinResourceEntry* entries, int count);
  BuiltinResourceTable(const BuiltinResourceTable&) = delete;
  BuiltinResourceTable& operator=(const BuiltinResourceTable&) = delete;
};

}  // namespace os

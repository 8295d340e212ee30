// The correspondence between the legacy keysyms and Unicode, ordered by code point; every
// keysym and every code point appears once.
#pragma once

#include <cstdint>

namespace rfb {

struct KeysymUcs {
  uint32_t keysym;
  uint32_t ucs;
};

extern const KeysymUcs keysymUcsTable[];
extern const int keysymUcsTableSize;

}  // namespace rfb

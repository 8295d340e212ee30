// Identifier parsing of arbitrary text: a parsed identifier prints to a text that parses back
// to it, in both forms.

#include <plat/Uuid.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  plat::Uuid u;
  if (u.tryParse(text.c_str())) {
    plat::Uuid a, b;
    if (!a.tryParse(u.toString(true).c_str()) || !(a == u)) abort();
    if (!b.tryParse(u.toString(false).c_str()) || !(b == u)) abort();
  }
  try {
    plat::UuidSet set = plat::UuidSet::parse(text.c_str());
    if (!(plat::UuidSet::parse(set.toString().c_str()) == set)) abort();
  } catch (const plat::Exception&) {
  }
  return 0;
}

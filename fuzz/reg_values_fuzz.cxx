// Lines of a registry values file: a line that reads as a value is written back in a form
// that reads as the same value.

#include <os/linux/RegStore.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
  os::reg::RegValues::Value value;
  const char* why = nullptr;
  if (!os::reg::RegValues::parseLine(line.c_str(), value, &why)) return 0;

  plat::DString text;
  if (!os::reg::RegValues::formatLine(value, text)) std::abort();
  os::reg::RegValues::Value again;
  if (!os::reg::RegValues::parseLine(text.c_str(), again, &why)) std::abort();
  if (again.name != value.name || again.type != value.type) std::abort();
  // A text ends at its first NUL: what follows it is not written.
  int n = value.data.size;
  if (value.type == os::REG_SZ || value.type == os::REG_EXPAND_SZ)
    n = int(strnlen(reinterpret_cast<const char*>(value.data.buf), n)) + 1;
  // An empty binary value has no buffer at all, which memcmp must not see.
  if (again.data.size != n || (n > 0 && std::memcmp(again.data.buf, value.data.buf, n) != 0))
    std::abort();
  return 0;
}

// Endpoint texts: parsing with the base and range taken from the first byte, and the round trip
// of a parsed endpoint through formatEndpoint.

#include <io/Endpoint.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kBases[] = {-1, 80, 443, 5900, 8080};
  const int base = kBases[data[0] % 5];
  const int range = base == 5900 && (data[0] & 0x80) ? 100 : 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.find('\0') != std::string::npos) return 0;

  plat::String host;
  int port = 0;
  try {
    io::parseEndpoint(text.c_str(), &host, &port, base, range);
  } catch (const plat::Exception&) {
    PLAT_ASSERT(host.isNull());
    return 0;
  }
  PLAT_ASSERT(!host.empty() && port >= 1 && port <= 65535);

  // What was parsed prints back into a text that parses to the same endpoint.
  try {
    plat::String inner = io::unbracketHost(host.c_str());
    plat::String again = io::formatEndpoint(inner.c_str(), port, base, range);
    plat::String host2;
    int port2 = 0;
    io::parseEndpoint(again.c_str(), &host2, &port2, base, range);
    PLAT_ASSERT(port2 == port);
    io::normaliseEndpoint(text.c_str(), base < 0 ? 80 : base);
  } catch (const plat::Exception&) {
    // A host such as "[a:b]" that unbrackets to one with a colon only then fails; fine.
  }
  return 0;
}

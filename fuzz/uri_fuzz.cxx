// URI and query parsing, and the percent encodings, over arbitrary text.

#include <io/Endpoint.h>

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Cuts the text at the first NUL: every call below takes a C string, so the asserted round trips
  // compare exactly the text those calls saw.
  text = text.substr(0, text.find('\0'));
  try {
    io::EndpointUri uri(text.c_str());
    PLAT_ASSERT(!uri.host.isNull() && !uri.path.isNull());
    if (!uri.query.isNull()) io::parseQuery(uri.query.c_str(), true);
  } catch (const plat::Exception&) {
  }
  try {
    // The raw text is also tried as a query on its own, whether or not it parsed as a URI.
    io::parseQuery(text.c_str(), false);
  } catch (const plat::Exception&) {
  }

  // Encoding then decoding gives the text back.
  plat::String encoded = io::percentEncode(text.c_str(), true);
  plat::String decoded = io::percentDecode(encoded.c_str(), false);
  PLAT_ASSERT(std::strcmp(decoded.c_str(), text.c_str()) == 0);
  plat::String escaped = io::uriEscape(text.c_str());
  // The output of uriEscape must also decode back to the text with percentDecode and the same
  // flag.
  PLAT_ASSERT(std::strcmp(io::percentDecode(escaped.c_str(), false).c_str(), text.c_str()) == 0);
  return 0;
}

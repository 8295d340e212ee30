// Parses the input as a JSON document; whatever is accepted must come back the same when the
// writer's output is parsed again.

#include <plat/JsonReader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  plat::JsonPtr value;
  try {
    value = plat::jsonParseText(plat::String(text.c_str()), nullptr);
  } catch (const plat::JsonException&) {
    return 0;
  }
  plat::String written = value->toText();
  try {
    plat::JsonPtr again = plat::jsonParseText(written, nullptr);
    if (std::strcmp(again->toText().c_str(), written.c_str()) != 0) abort();
  } catch (const plat::JsonException&) {
    abort();  // the writer made something the reader refuses
  }
  return 0;
}

// The ISO-8601 date-time and duration parsers on any text; a parsed date-time within the years
// 1 to 9999 formats back to a text that parses to the same millisecond.

#include <plat/DString.h>
#include <plat/time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  int64_t d;
  plat::tryParseIsoDuration(&d, text.c_str());

  int64_t t;
  if (!plat::tryParseIsoTime(&t, text.c_str())) return 0;
  tm fields;
  plat::gmTime(fields, t);
  if (fields.tm_year + 1900 < 1 || fields.tm_year + 1900 > 9999) return 0;
  plat::DString iso;
  if (!iso.formatIsoUtc(t, true)) std::abort();
  int64_t again;
  if (!plat::tryParseIsoTime(&again, iso.c_str())) std::abort();
  const int64_t ms = t - ((t % plat::kTicksPerMs) + plat::kTicksPerMs) % plat::kTicksPerMs;
  if (again != ms) std::abort();
  return 0;
}

// The request log's redaction and text forms on any body: the first byte picks the content type
// (none, BED, JSON or another); redacting twice gives what redacting once gave, and both text
// forms of the result are made without a fault, in time and space that follow the body's size.

#include <hosted/Bed.h>
#include <hosted/HostedFormatCallback.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const char* const kTypes[] = {nullptr, hosted::kBedMediaType, "application/json", "text/plain"};
  const char* type = kTypes[data[0] % 4];
  plat::MBuf<unsigned char> body;
  body.assign(static_cast<int>(size - 1), data + 1);

  const plat::MBuf<unsigned char> once = hosted::redactSecrets(type, body);
  const plat::MBuf<unsigned char> twice = hosted::redactSecrets(type, once);
  if (once.size != twice.size || (once.size && memcmp(once.buf, twice.buf, once.size) != 0))
    abort();
  hosted::BedFormatCallback::instance.format(type, once);
  hosted::JsonFormatCallback::instance.format(type, once);
  return 0;
}

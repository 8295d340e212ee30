// The BED reader over arbitrary bytes: whatever it accepts must encode and read back to the same
// encoding and text form; malformed input may only raise the reader's exceptions.

#include <hosted/Bed.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  hosted::BedPtr value;
  try {
    hosted::BedReader reader(data, static_cast<int>(size));
    value = reader.read(nullptr, false);
  } catch (plat::Exception&) {
    return 0;
  }
  plat::MBuf<unsigned char> once;
  hosted::bedEncode(*value, once);
  hosted::BedReader again(once.buf, once.size);
  hosted::BedPtr back = again.read();
  plat::MBuf<unsigned char> twice;
  hosted::bedEncode(*back, twice);
  if (once.size != twice.size || memcmp(once.buf, twice.buf, once.size) != 0) abort();
  if (strcmp(value->toText().c_str(), back->toText().c_str()) != 0) abort();
  plat::String text = hosted::bedToText(data, static_cast<int>(size));
  (void)text;
  return 0;
}

// The override-catalogue reader: any bytes give entries whose keys and texts are valid UTF-8.

#include <loc/PoFile.h>

#include <plat/Assertion.h>
#include <plat/utf8.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>

namespace {

class CheckingSink : public loc::PoEntrySink {
 public:
  void addEntry(const char* key, const char* text) override {
    PLAT_ASSERT(*key);
    PLAT_ASSERT(plat::isValidUtf8(key));
    PLAT_ASSERT(plat::isValidUtf8(text));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rdr::MemInStream in(data, static_cast<int>(size));
  CheckingSink sink;
  try {
    loc::readPo(in, "fuzz.po", "fz", sink);
  } catch (rdr::StringTooLongException&) {
    // A line beyond the limit ends a source.
  }
  return 0;
}

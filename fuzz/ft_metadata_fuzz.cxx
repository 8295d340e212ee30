// Share entry records from a peer: each record that reads must pass or fail the name check
// cleanly and write back to a record that reads the same; malformed input may only raise the
// streams' and the reader's exceptions.

#include <ftCommon/FileMetadata.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rdr::MemInStream is(data, static_cast<int>(size));
  try {
    while (!is.atEnd()) {
      ft::FileMetadata m;
      m.read(is);
      try {
        m.checkName();
      } catch (plat::Exception&) {
      }
      rdr::MemOutStream os;
      m.write(os);
      if (os.length() != m.wireSize()) abort();
      rdr::MemInStream back(os.data(), os.length());
      ft::FileMetadata again;
      again.read(back);
      if (!back.atEnd() || strcmp(again.name.c_str(), m.name.c_str()) != 0 ||
          again.size != m.size || again.flags != m.flags || again.time3 != m.time3 ||
          again.attributes.size() != m.attributes.size() ||
          ft::FileMetadata::windowsAttributes(again) != ft::FileMetadata::windowsAttributes(m))
        abort();
    }
  } catch (plat::Exception&) {
  }
  return 0;
}

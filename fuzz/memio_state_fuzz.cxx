// MemIoStream::serializeIn on arbitrary saved state: it must refuse what is inconsistent, and a
// state it accepts must leave a stream that reads, writes and saves again safely.

#include <rdr/MemIoStream.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int bufSize = 1 + data[0] % 64;
  rdr::MemInStream in(data + 1, static_cast<int>(size - 1));
  rdr::MemIoStream s(nullptr, -1, bufSize);
  try {
    s.serializeIn(in);
  } catch (plat::Exception&) {
    return 0;
  }
  try {
    s.rewind();
    for (int i = 0; i < 4096 && s.check(false, 1); ++i) {
      s.readU8();
      if (i % 7 == 0) s.setCheckpoint();
    }
    s.writeU32(0x01020304);
    s.flush();
    rdr::MemOutStream out;
    s.serializeOut(out);
  } catch (plat::Exception&) {
  }
  return 0;
}

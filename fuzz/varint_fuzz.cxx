// The payload varint readers over arbitrary bytes: each value read is written back with the
// writers at the length it was read and must read back equal; malformed input may only raise
// the protocol error.

#include <rfb/VarInt.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] % 4;
  rdr::MemInStream is(data + 1, static_cast<int>(size - 1));
  try {
    while (!is.atEnd()) {
      const int start = is.pos();
      rdr::MemOutStream os;
      int64_t value = 0;
      switch (kind) {
        case 0:
          value = rfb::readVarU16(is);
          rfb::writeVarU16(os, static_cast<uint16_t>(value), is.pos() - start);
          break;
        case 1:
          value = rfb::readVarU32(is);
          rfb::writeVarU32(os, static_cast<uint32_t>(value), is.pos() - start);
          break;
        case 2:
          value = rfb::readVarS16(is);
          rfb::writeVarS16(os, static_cast<int16_t>(value), is.pos() - start);
          break;
        default:
          value = rfb::readVarS32(is);
          rfb::writeVarS32(os, static_cast<int32_t>(value), is.pos() - start);
          break;
      }
      rdr::MemInStream back(os.data(), os.length());
      int64_t again = kind == 0   ? int64_t{rfb::readVarU16(back)}
                      : kind == 1 ? int64_t{rfb::readVarU32(back)}
                      : kind == 2 ? int64_t{rfb::readVarS16(back)}
                                  : int64_t{rfb::readVarS32(back)};
      if (again != value || !back.atEnd()) abort();
    }
  } catch (plat::ProtocolError&) {
  } catch (rdr::EndOfStream&) {
  }
  return 0;
}

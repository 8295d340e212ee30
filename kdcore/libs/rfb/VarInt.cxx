/*
 * Reads and writes variable-length integers on the streams' LEB128 routines. The writers pass
 * straight through and return the byte count. Each reader runs inside protocolRead, so a malformed
 * encoding surfaces as a protocol error instead of a stream exception.
 */
#include <rfb/VarInt.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>

namespace rfb {

namespace {

// A malformed value is the peer's fault, so it ends the connection like any protocol error.
template <typename F>
auto protocolRead(F read) {
  // Only rdr::LebException is translated; any other exception from the read passes through
  // unchanged.
  try {
    return read();
  } catch (rdr::LebException& e) {
    // The stream's message text is kept in the protocol error.
    throw plat::ProtocolError(e.str());
  }
}

}  // namespace

int writeVarU16(rdr::OutStream& os, uint16_t value, int minBytes) {
  return os.writeULeb16(value, minBytes);
}
int writeVarU32(rdr::OutStream& os, uint32_t value, int minBytes) {
  return os.writeULeb32(value, minBytes);
}
int writeVarS16(rdr::OutStream& os, int16_t value, int minBytes) {
  return os.writeSLeb16(value, minBytes);
}
int writeVarS32(rdr::OutStream& os, int32_t value, int minBytes) {
  return os.writeSLeb32(value, minBytes);
}

uint16_t readVarU16(rdr::InStream& is) {
  return protocolRead([&] { return is.readULeb16(); });
}
uint32_t readVarU32(rdr::InStream& is) {
  return protocolRead([&] { return is.readULeb32(); });
}
uint64_t readVarU64(rdr::InStream& is) {
  return protocolRead([&] { return is.readULeb64(); });
}
int16_t readVarS16(rdr::InStream& is) {
  return protocolRead([&] { return is.readSLeb16(); });
}
int32_t readVarS32(rdr::InStream& is) {
  return protocolRead([&] { return is.readSLeb32(); });
}
int64_t readVarS64(rdr::InStream& is) {
  return protocolRead([&] { return is.readSLeb64(); });
}

}  // namespace rfb

// Variable-length integers inside payloads: LEB128 (7 bits a byte, low group first, bit 7 set
// when another byte follows), on the streams' own LEB128 code. The writers pad to a minimum
// byte count (limited to 3, 5 and 10 bytes for 16, 32 and 64 bits) and return the bytes
// written; malformed input is a plat::ProtocolError ("too many varint bytes", "excess varint
// precision").

#pragma once

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

int writeVarU16(rdr::OutStream& os, uint16_t value, int minBytes = 1);
int writeVarU32(rdr::OutStream& os, uint32_t value, int minBytes = 1);
int writeVarS16(rdr::OutStream& os, int16_t value, int minBytes = 1);
int writeVarS32(rdr::OutStream& os, int32_t value, int minBytes = 1);

uint16_t readVarU16(rdr::InStream& is);
uint32_t readVarU32(rdr::InStream& is);
uint64_t readVarU64(rdr::InStream& is);
int16_t readVarS16(rdr::InStream& is);
int32_t readVarS32(rdr::InStream& is);
int64_t readVarS64(rdr::InStream& is);

}  // namespace rfb

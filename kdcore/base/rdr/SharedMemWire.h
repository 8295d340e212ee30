// The wire form of a shared-memory section inside a message: size (U32), then the token (U64)
// under which the section's descriptor travels with the message. The stream written to or read
// from must implement plat::FdCarrier.

#pragma once

#include <plat/SharedMem.h>

#include <memory>

namespace rdr {

class InStream;
class OutStream;

void writeSharedMem(OutStream& os, const plat::SharedMem& mem);
// Maps the section that arrived with the message (see plat::SharedMem::open).
std::unique_ptr<plat::SharedMem> readSharedMem(InStream& is);

}  // namespace rdr

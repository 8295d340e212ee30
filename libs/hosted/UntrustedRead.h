// Reading a block whose length comes from outside input: storage grows as the bytes arrive, so a
// length that the input cannot back never reserves memory for itself.

#pragma once

#include <plat/MBuf.h>
#include <rdr/InStream.h>

namespace hosted {

void readUntrustedBytes(rdr::InStream& in, plat::MBuf<unsigned char>& out, int len);

}  // namespace hosted

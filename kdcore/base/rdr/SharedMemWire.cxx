/*
 * Writes and reads a shared-memory section as a U32 size followed by a U64 token. The descriptor
 * itself travels through the stream's FdCarrier, which hands out the token on writing and gives
 * the descriptor back for it on reading.
 */
#include <rdr/SharedMemWire.h>

#include <plat/Exception.h>
#include <plat/FdCarrier.h>
#include <plat/Handle.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace rdr {

namespace {

template <typename Stream>
plat::FdCarrier& carrierOf(Stream& s) {
  auto* carrier = dynamic_cast<plat::FdCarrier*>(&s);
  // A stream that is not an FdCarrier cannot take part.
  if (!carrier) throw plat::Exception("SharedMem: the stream cannot carry descriptors");
  return *carrier;
}

}  // namespace

void writeSharedMem(OutStream& os, const plat::SharedMem& mem) {
  plat::FdCarrier& carrier = carrierOf(os);
  os.writeU32(mem.size);
  os.writeU64(carrier.attachFd(mem.fd()));
}

std::unique_ptr<plat::SharedMem> readSharedMem(InStream& is) {
  uint32_t size = is.readU32();
  uint64_t token = is.readU64();
  // Both fields are read before the check. The upper bound keeps size valid for the int conversion
  // below.
  if (size == 0 || size > 0x7fffffff) throw plat::Exception("SharedMem: bad section size %u", size);
  plat::Handle fd(carrierOf(is).takeFd(token));
  // An invalid handle for the token is an error.
  if (!fd.valid())
    throw plat::Exception("SharedMem: no descriptor arrived for token %llu",
                          static_cast<unsigned long long>(token));
  return plat::SharedMem::open(std::move(fd), static_cast<int>(size));
}

}  // namespace rdr

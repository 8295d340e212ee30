// Candidate records from arbitrary BED: reading raises only BED errors; a usable candidate has a
// text, and what is written reads back to the same record.

#include <hosted/native/IceCandidate.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool sameAddress(const hosted::IceAddress& a, const hosted::IceAddress& b) {
  return a.dnsName == b.dnsName && a.port == b.port && a.ipAddress.size == b.ipAddress.size &&
         (a.ipAddress.size == 0 || memcmp(a.ipAddress.buf, b.ipAddress.buf, a.ipAddress.size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  hosted::IceCandidate c;
  try {
    hosted::BedReader reader(data, static_cast<int>(size));
    hosted::BedPtr value = reader.read(nullptr, false);
    c = hosted::IceCandidate::read(value->asMap());
  } catch (plat::Exception&) {
    return 0;
  }
  if (c.isUsable() && c.address.text().isNull()) abort();
  hosted::BedMap map;
  c.write(map);
  hosted::IceCandidate back = hosted::IceCandidate::read(map);
  if (!sameAddress(c.address, back.address) || !(c.transport == back.transport) ||
      back.kind() != c.kind())
    abort();
  if (c.kind() == hosted::IceCandidate::Relayed &&
      (!sameAddress(c.relay.to, back.relay.to) || !sameAddress(c.relay.via, back.relay.via)))
    abort();
  return 0;
}

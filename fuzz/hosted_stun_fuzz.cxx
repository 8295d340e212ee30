// Finding the external address on any bytes: the STUN service's data from a discovery answer
// (BED, its length in the first two bytes), then the STUN server's answer to the Binding
// request, checked under the password "fuzz" for transaction id 0..11. Service data read whole
// or fail with an exception; a mapped address that is accepted has a family.

#include <hosted/Bed.h>
#include <hosted/native/HostedStun.h>

#include <plat/Exception.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const size_t split = std::min<size_t>(size - 2, size_t{data[0]} << 8 | data[1]);
  try {
    hosted::BedReader reader(data + 2, static_cast<int>(split));
    hosted::BedPtr reply = reader.read(nullptr, true);
    hosted::StunServiceData d = hosted::readStunServiceData(reply->asMap());
    if (d.port < 0 || d.port > 65535 || d.validForMs < 0) abort();
    if (d.dnsName.isNull() && d.address.getPort() != d.port) abort();
  } catch (const plat::Exception&) {
  }
  static const plat::SecureString kPassword("fuzz");
  static const uint8_t kTransaction[hosted::kStunTransactionIdSize] = {0, 1, 2, 3, 4,  5,
                                                                       6, 7, 8, 9, 10, 11};
  // The datagram in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> dgram(data + 2 + split, data + size);
  const hosted::StunBindingAnswer a = hosted::readBindingResponse(
      io::Packet{static_cast<int>(dgram.size()), dgram.data()}, kPassword, kTransaction);
  if (a.outcome == hosted::StunBindingAnswer::Mapped && !a.mapped.getFamily()) abort();
  return 0;
}

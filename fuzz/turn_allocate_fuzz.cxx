// A TURN relay's set-up on any bytes: the cloud's reservation answer (BED, its length in the
// first two bytes), then the TURN server's answer to the Allocate request, checked under the MAC
// key "fuzz" for transaction id 0..11. A reservation reads whole or fails with a BED error; an
// allocation that is accepted has addresses of one family each.

#include <hosted/Bed.h>
#include <hosted/native/HostedTurn.h>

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
    hosted::TurnReservation r = hosted::readTurnReservation(reply->asMap());
    if (!r.accessToken.secure || !r.macKey.secure || r.port < 0 || r.port > 65535) abort();
    if (r.dnsName.isNull() && r.address.getPort() != r.port) abort();
  } catch (const plat::Exception&) {
  }
  static const uint8_t kKey[] = {'f', 'u', 'z', 'z'};
  static const uint8_t kTransaction[hosted::kStunTransactionIdSize] = {0, 1, 2, 3, 4,  5,
                                                                       6, 7, 8, 9, 10, 11};
  // The datagram in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> dgram(data + 2 + split, data + size);
  const hosted::TurnAllocation a = hosted::readAllocateResponse(
      io::Packet{static_cast<int>(dgram.size()), dgram.data()}, rdr::Span{4, kKey}, kTransaction);
  if (a.outcome == hosted::TurnAllocation::Allocated &&
      (a.lifetime < 0 || !a.relayed.getFamily() || !a.mapped.getFamily()))
    abort();
  return 0;
}

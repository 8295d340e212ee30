// STUN/TURN parsing with integrity checking over arbitrary bytes: the parser never throws or
// reads outside the datagram; a message it accepts, written again under the same key, parses
// back to the same attributes.

#include <hosted/native/StunMessage.h>

#include <plat/LogSrc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t kKey[] = {'f', 'u', 'z', 'z'};

bool writable(const hosted::StunAttribute& a) {
  switch (a.type) {
    case hosted::StunUsername:
    case hosted::StunMessageIntegrity:
    case hosted::StunErrorCode:
    case hosted::StunUnknownAttributes:
    case hosted::StunChannelNumber:
    case hosted::StunLifetime:
    case hosted::StunXorPeerAddress:
    case hosted::StunDataAttr:
    case hosted::StunXorRelayedAddress:
    case hosted::StunRequestedTransport:
    case hosted::StunDontFragment:
    case hosted::StunXorMappedAddress:
    case hosted::StunSoftware:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The datagram in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> dgram(data, data + size);
  hosted::StunMessage m = hosted::parseStunMessage(int(size), dgram.data(), sizeof(kKey), kKey);
  static plat::LogSrc log("StunFuzz");
  m.dump(log, plat::LogSrc::kVerbose, "Received");
  hosted::StunAttrSpec expected[] = {{hosted::StunXorMappedAddress},
                                     {hosted::StunMessageIntegrity, true}};
  m.matchAttributes(expected);
  if (!m.valid) return 0;
  if ((m.clazz == hosted::StunRequest || m.clazz == hosted::StunSuccessResponse) &&
      (m.attributes.empty() || m.attributes.back().type != hosted::StunMessageIntegrity))
    abort();
  if (m.clazz == hosted::StunErrorResponse) m.checkErrorResponse(log);

  for (const hosted::StunAttribute& a : m.attributes)
    if (!writable(a) || a.length > 1400) return 0;
  hosted::StunWriter w;
  try {
    w.writeMessage(m, sizeof(kKey), kKey);
  } catch (plat::Exception&) {
    return 0;  // more than the writer's 1500 bytes
  }
  hosted::StunMessage back = hosted::parseStunMessage(w.length(), w.data(), sizeof(kKey), kKey);
  if (!back.valid || back.method != m.method || back.clazz != m.clazz ||
      back.attributes.size() != m.attributes.size())
    abort();
  for (uint64_t i = 0; i < m.attributes.size(); ++i) {
    const hosted::StunAttribute& x = m.attributes[i];
    const hosted::StunAttribute& y = back.attributes[i];
    if (x.type != y.type || x.length != y.length || x.code != y.code || x.number != y.number ||
        x.family != y.family || x.port != y.port || memcmp(x.address, y.address, 16) != 0 ||
        (x.length && memcmp(x.bytes, y.bytes, x.length) != 0))
      abort();
  }
  return 0;
}

/*
 * Reads the connection broker's answers into plain structs: the peer-to-peer offer's secret and
 * usable candidates, the data relay's endpoint and session bytes, and any application data. Each
 * reader throws BedException on a missing key, a wrong type or an out-of-range value.
 */
#include <hosted/native/HostedIoAnswer.h>

#include <io/Endpoint.h>
#include <io/IpInfo.h>

namespace hosted {

PeerToPeerAnswer readPeerToPeerAnswer(const BedMap& offer) {
  PeerToPeerAnswer answer;
  answer.secret = offer.get("rns/shared-secret").asOpaque().bytes;
  if (answer.secret.size != kSharedSecretLength)
    throw BedException("rns/shared-secret is not %s bytes long", "16");
  // Null elements and unusable candidates are skipped and count toward neither the limit nor
  // dropped. With 25 usable candidates, 20 are kept and dropped ends at 5.
  for (const BedPtr& element : offer.get("rns/peer-addresses").asSeq().elements) {
    if (!element) continue;
    IceCandidate candidate = IceCandidate::read(element->asMap());
    if (!candidate.isUsable()) continue;
    if (static_cast<int>(answer.candidates.size()) >= kMaxRemoteCandidates) {
      ++answer.dropped;
      continue;
    }
    answer.candidates.push_back(std::move(candidate));
  }
  return answer;
}

DataRelayAnswer readDataRelayAnswer(const BedMap& address) {
  DataRelayAnswer answer;
  int64_t port = address.get("any/port").asInt().value;
  // Port 0, negative ports and 70000 are rejected here, before the narrowing cast to int.
  if (port < 1 || port > 65535) throw BedException("Invalid data-relay port");
  answer.port = static_cast<int>(port);
  auto name = address.find("any/dns-name");
  // A name key that is present but null falls back to the IP address.
  if (name != address.end() && name->value) {
    answer.host = name->value->asString().c_str();
  } else {
    const plat::MBuf<unsigned char>& ip = address.get("any/ip-address").asOpaque().bytes;
    if (ip.size != 4 && ip.size != 16) throw BedException("Invalid data-relay address");
    answer.host = io::unbracketHost(io::IpInfo(rdr::Span{ip.size, ip.buf}, 0).getHostText());
  }
  answer.sharedSecret = address.get("rly/shared-secret").asOpaque().bytes;
  answer.sessionId = address.get("rly/session-id").asOpaque().bytes;
  return answer;
}

// Returns false and leaves out untouched when the key is absent or null; a non-opaque value
// throws.
bool readApplicationData(const BedMap& map, plat::SecretBytes& out) {
  auto data = map.find("any/application-data");
  if (data == map.end() || !data->value) return false;
  out = data->value->asOpaque().bytes;
  return true;
}

}  // namespace hosted

/*
 * Converts ICE candidate data to and from Bed maps. An IceAddress holds either a DNS name or raw
 * 4- or 16-byte IP bytes plus a port, where -1 means no port was given. A candidate writes its
 * address keys and transport straight into its own map, and nests the relay's to and via addresses
 * under "rns/relayed". A relay is written only when it is complete.
 */
#include <hosted/native/IceCandidate.h>

#include <io/Endpoint.h>
#include <io/IpInfo.h>

#include <utility>

namespace hosted {

namespace {

const char* const kPort = "any/port";
const char* const kDnsName = "any/dns-name";
const char* const kIpAddress = "any/ip-address";
const char* const kTransport = "any/transport";
const char* const kRelayed = "rns/relayed";
const char* const kBandwidth = "stn/transfer-bandwidth";
const char* const kTo = "rns/to-address";
const char* const kVia = "rns/via-address";

// True only when the key is present with a non-null value, so explicit nulls count as absent.
bool has(const BedMap& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->value;
}

BedPtr integer(int64_t v) {
  return BedPtr(new BedInt(v));
}

}  // namespace

// --- IceAddress --------------------------------------------------------------------------------

IceAddress::IceAddress(const char* name, int p) : dnsName(name), port(p) {}

// Copies length bytes from the buffer.
IceAddress::IceAddress(const void* bytes, int length, int p) : port(p) {
  ipAddress.assign(length, static_cast<const unsigned char*>(bytes));
}

// A DNS name wins over an IP address; with neither, both stay empty and isComplete() is false.
IceAddress IceAddress::read(const BedMap& map) {
  IceAddress a;
  if (has(map, kDnsName)) {
    a.dnsName = map.get(kDnsName).asString().c_str();
  } else if (has(map, kIpAddress)) {
    a.ipAddress = map.get(kIpAddress).asOpaque().bytes;
  }
  if (has(map, kPort)) {
    int64_t port = map.get(kPort).asInt().value;
    // Out of range reads as "not given", so the address is incomplete and dropped.
    a.port = port >= 0 && port <= 65535 ? int(port) : -1;
  }
  return a;
}

// A port of -1 is left out; a name is written in preference to bytes, and empty bytes write no
// address key.
void IceAddress::write(BedMap& map) const {
  if (port != -1) map.set(kPort, integer(port));
  if (!dnsName.isNull())
    map.setString(kDnsName, dnsName.c_str());
  else if (ipAddress.size)
    map.set(kIpAddress, BedPtr(new BedOpaque(ipAddress.buf, ipAddress.size)));
}

bool IceAddress::isComplete() const {
  // For example, 4 address bytes with port 443 are complete, while 5 bytes or port -1 are not.
  bool addressOk = !dnsName.isNull() || ipAddress.size == 4 || ipAddress.size == 16;
  return addressOk && port >= 0 && port <= 65535;
}

plat::String IceAddress::text() const {
  if (!dnsName.isNull()) return io::formatEndpoint(dnsName.c_str(), port, -1, -1);
  // Address bytes of any size other than 4 or 16 give an empty string.
  if (ipAddress.size != 4 && ipAddress.size != 16) return {};
  io::IpInfo info(rdr::Span{ipAddress.size, ipAddress.buf}, port);
  return info.getEndpointText();
}

// --- IceRelayInfo ------------------------------------------------------------------------------

IceRelayInfo::IceRelayInfo(IceAddress t, IceAddress v, const char* tr, int64_t bandwidth)
    : to(std::move(t)), via(std::move(v)), transport(tr), transferBandwidth(bandwidth) {}

IceRelayInfo IceRelayInfo::read(const BedMap& map) {
  IceRelayInfo r;
  r.to = IceAddress::read(map.get(kTo).asMap());
  r.via = IceAddress::read(map.get(kVia).asMap());
  if (has(map, kTransport)) r.transport = map.get(kTransport).asString().c_str();
  if (has(map, kBandwidth)) r.transferBandwidth = map.get(kBandwidth).asInt().value;
  return r;
}

BedPtr IceRelayInfo::write() const {
  BedMap* map = new BedMap;
  BedPtr result(map);
  // Transport is always written, as an empty string when unset, unlike the optional bandwidth.
  map->setString(kTransport, transport.isNull() ? "" : transport.c_str());
  if (transferBandwidth != -1) map->set(kBandwidth, integer(transferBandwidth));
  BedMap* toMap = new BedMap;
  map->set(kTo, BedPtr(toMap));
  to.write(*toMap);
  BedMap* viaMap = new BedMap;
  map->set(kVia, BedPtr(viaMap));
  via.write(*viaMap);
  return result;
}

// --- IceCandidate ------------------------------------------------------------------------------

IceCandidate::IceCandidate(IceAddress a, const char* t, IceRelayInfo r)
    : address(std::move(a)), transport(t), relay(std::move(r)) {}

IceCandidate IceCandidate::read(const BedMap& map) {
  IceCandidate c;
  c.address = IceAddress::read(map);
  if (has(map, kTransport)) c.transport = map.get(kTransport).asString().c_str();
  if (has(map, kRelayed)) c.relay = IceRelayInfo::read(map.get(kRelayed).asMap());
  return c;
}

void IceCandidate::write(BedMap& map) const {
  address.write(map);
  if (!transport.isNull()) map.setString(kTransport, transport.c_str());
  // An incomplete relay is dropped, so the candidate reads back with a default relay.
  if (relay.isComplete()) map.set(kRelayed, relay.write());
}

}  // namespace hosted

// The candidates of a peer-to-peer offer: transport addresses at which a side may be reached,
// possibly through a relay, carried as BED maps in the offer's "rns/peer-addresses". Plain
// values: copies own their texts and bytes.

#pragma once

#include <hosted/Bed.h>

#include <plat/MBuf.h>
#include <plat/String.h>

#include <cstdint>

namespace hosted {

class IceAddress {
 public:
  IceAddress() = default;
  IceAddress(const char* dnsName, int port);
  IceAddress(const void* ipAddress, int length, int port);
  // Reads the address keys of map; missing keys leave the defaults.
  static IceAddress read(const BedMap& map);
  void write(BedMap& map) const;

  // "host::port" (io::formatEndpoint) or the numeric endpoint text; null when neither is given
  // or the address bytes are not an IPv4 or IPv6 address.
  plat::String text() const;
  // Has a name or an address of 4 or 16 bytes, and a port in 0..65535.
  bool isComplete() const;

  plat::String dnsName;
  plat::MBuf<unsigned char> ipAddress;
  int port = -1;
};

class IceRelayInfo {
 public:
  IceRelayInfo() = default;
  IceRelayInfo(IceAddress to, IceAddress via, const char* transport, int64_t transferBandwidth);
  // "rns/to-address" and "rns/via-address" must be there.
  static IceRelayInfo read(const BedMap& map);
  BedPtr write() const;
  bool isComplete() const { return to.isComplete() && via.isComplete(); }

  IceAddress to;
  IceAddress via;
  plat::String transport;
  int64_t transferBandwidth = -1;
};

class IceCandidate {
 public:
  // Bits of the connection types PeerToPeer and UdpRelay.
  enum Kind { Direct = 1, Relayed = 2 };

  IceCandidate() = default;
  IceCandidate(IceAddress address, const char* transport, IceRelayInfo relay = {});
  static IceCandidate read(const BedMap& map);
  void write(BedMap& map) const;

  bool isUsable() const { return address.isComplete() && !transport.isNull(); }
  Kind kind() const { return relay.isComplete() ? Relayed : Direct; }

  IceAddress address;
  plat::String transport;
  IceRelayInfo relay;
};

}  // namespace hosted

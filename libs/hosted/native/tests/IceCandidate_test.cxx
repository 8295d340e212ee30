/*
 * Checks that IceCandidate survives its own serialization and reads maps correctly. roundTrip
 * writes a candidate into a BedMap, encodes the map to bytes, parses them back with BedReader and
 * rebuilds the candidate with IceCandidate::read, so every check covers both directions. The tests
 * also cover the usability rules (transport present, port in range, address length), how a relay
 * whose via address is incomplete is dropped, which of the DNS name and the IP bytes a read keeps,
 * and which exceptions read throws for a wrongly typed value or a missing relay key.
 */
#include <hosted/native/IceCandidate.h>

#include <gtest/gtest.h>

#include <string>

using namespace hosted;

namespace {

// Four bytes, so an address built from it has ipAddress.size 4. kV6 has 16 bytes, and the tests
// expect its text as "[2001:db8::1]" followed by the port.
const unsigned char kV4[] = {192, 0, 2, 7};
const unsigned char kV6[] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Writes, encodes, decodes and reads the candidate back.
IceCandidate roundTrip(const IceCandidate& c, std::string* text = nullptr) {
  BedMap map;
  c.write(map);
  plat::MBuf<unsigned char> bytes;
  bedEncode(map, bytes);
  BedReader reader(bytes.buf, bytes.size);
  BedPtr back = reader.read();
  // The text form is filled in only when asked for. Tests use it to check the key order of the
  // encoded map.
  if (text) *text = back->toText().c_str();
  return IceCandidate::read(back->asMap());
}

// Builds a map with only the port and IP-address keys, which is the shape read expects for one
// address. p owns m before the set calls run, so the caller holds the map through the returned
// BedPtr.
BedPtr addressMap(int port) {
  BedMap* m = new BedMap;
  BedPtr p(m);
  m->set("any/port", BedPtr(new BedInt(port)));
  m->set("any/ip-address", BedPtr(new BedOpaque(kV4, 4)));
  return p;
}

TEST(IceCandidate, DirectAndRelayedRoundTrips) {
  IceCandidate direct(IceAddress(kV6, 16, 5000), "KRTC2-UDP");
  IceCandidate d = roundTrip(direct);
  EXPECT_TRUE(d.isUsable());
  EXPECT_EQ(d.kind(), IceCandidate::Direct);
  EXPECT_EQ(d.address.ipAddress.size, 16);
  EXPECT_EQ(d.address.text(), "[2001:db8::1]::5000");
  EXPECT_EQ(d.transport, "KRTC2-UDP");
  // A direct candidate reads back with its relay port and bandwidth at -1, the unset value.
  EXPECT_EQ(d.relay.to.port, -1);
  EXPECT_EQ(d.relay.transferBandwidth, -1);

  IceCandidate relayed(
      IceAddress(kV4, 4, 40000), "KRTC2-UDP",
      IceRelayInfo(IceAddress(kV6, 16, 6000), IceAddress("turn.example", 3478), nullptr, 125000));
  std::string text;
  IceCandidate r = roundTrip(relayed, &text);
  EXPECT_EQ(r.kind(), IceCandidate::Relayed);
  EXPECT_EQ(r.relay.to.text(), "[2001:db8::1]::6000");
  EXPECT_EQ(r.relay.via.text(), "turn.example::3478");
  EXPECT_EQ(r.relay.transport, "");  // a null transport is written as empty text
  EXPECT_EQ(r.relay.transferBandwidth, 125000);
  // Keys in insertion order: the port first.
  EXPECT_LT(text.find("any/port"), text.find("any/ip-address")) << text;
  // The relay entry comes after the candidate's own address keys.
  EXPECT_LT(text.find("any/ip-address"), text.find("rns/relayed")) << text;
}

TEST(IceCandidate, Completeness) {
  // A relay whose via has no port is left out and the candidate reads back as direct.
  IceCandidate c(IceAddress("host.example", 1), "KRTC2-UDP",
                 IceRelayInfo(IceAddress(kV4, 4, 2), IceAddress(kV4, 4, -1), "udp", -1));
  IceCandidate back = roundTrip(c);
  EXPECT_EQ(back.kind(), IceCandidate::Direct);
  EXPECT_TRUE(back.relay.via.dnsName.isNull());

  // Each case pairs a candidate with whether it should still be usable after a round trip. Port 0
  // counts as usable, while 65536 is one past the 16-bit range.
  struct Case {
    const char* name;
    IceCandidate candidate;
    bool usable;
  } cases[] = {
      {"no transport", IceCandidate(IceAddress(kV4, 4, 1), nullptr), false},
      {"no port", IceCandidate(IceAddress(kV4, 4, -1), "t"), false},
      {"no address", IceCandidate(IceAddress(nullptr, 0, 9), "t"), false},
      {"5-byte address", IceCandidate(IceAddress(kV6, 5, 9), "t"), false},
      {"port 65536", IceCandidate(IceAddress(kV4, 4, 65536), "t"), false},
      {"port 0", IceCandidate(IceAddress(kV4, 4, 0), "t"), true},
  };
  for (Case& k : cases)
    EXPECT_EQ(roundTrip(k.candidate).isUsable(), k.usable) << k.name;
  // Bytes that are no IP address have no text (and never reach the address constructor).
  EXPECT_TRUE(IceAddress(kV6, 5, 9).text().isNull());
}

TEST(IceCandidate, ReadingMaps) {
  BedMap both;
  both.set("any/port", BedPtr(new BedInt(80)));
  both.set("any/ip-address", BedPtr(new BedOpaque(kV4, 4)));
  both.setString("any/dns-name", "name.example");
  IceCandidate c = IceCandidate::read(both);
  EXPECT_EQ(c.address.dnsName, "name.example");
  // With both keys present, the read keeps the DNS name and drops the IP bytes, so ipAddress.size
  // is 0.
  EXPECT_EQ(c.address.ipAddress.size, 0);
  EXPECT_FALSE(c.isUsable());  // no "any/transport"

  BedMap bigPort;
  // 2^40 fits the 64-bit BedInt but not a port, so the map reads without error but the candidate
  // is not usable.
  bigPort.set("any/port", BedPtr(new BedInt(int64_t(1) << 40)));
  bigPort.set("any/ip-address", BedPtr(new BedOpaque(kV4, 4)));
  bigPort.setString("any/transport", "KRTC2-UDP");
  EXPECT_FALSE(IceCandidate::read(bigPort).isUsable());

  BedMap wrongType;
  wrongType.setString("any/port", "80");
  // A port stored as a string makes read throw rather than return a candidate.
  EXPECT_THROW(IceCandidate::read(wrongType), BedBadType);

  BedMap noVia;
  // After the set, noVia owns relay. relay then gets only a to-address, so read fails on the
  // missing via key with the message checked below.
  BedMap* relay = new BedMap;
  noVia.set("rns/relayed", BedPtr(relay));
  relay->set("rns/to-address", addressMap(1));
  try {
    IceCandidate::read(noVia);
    FAIL() << "no exception";
  } catch (BedException& e) {
    EXPECT_STREQ(e.str(), "BED key 'rns/via-address' not found");
  }
}

}  // namespace

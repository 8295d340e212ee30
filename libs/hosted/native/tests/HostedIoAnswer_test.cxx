/*
 * Tests how BED answer maps become PeerToPeerAnswer and DataRelayAnswer structs. The helpers build
 * a fresh map for each case, so a test can change it before parsing, for example by adding an
 * incomplete candidate or erasing an entry. readPeerToPeerAnswer and readDataRelayAnswer then
 * parse the map. The tests check the accepted fields, the candidate limit, and the BedException
 * thrown for each malformed input.
 */
#include <hosted/native/HostedIoAnswer.h>

#include <gtest/gtest.h>

#include <string>

namespace hosted {
namespace {

// Every byte is set to fill; relayAddress uses fill 1 for the secret and 2 for the session id.
BedPtr opaque(int length, unsigned char fill = 7) {
  BedPtr v(new BedOpaque);
  v->asOpaque().bytes.resize(length);
  for (int i = 0; i < length; ++i)
    v->asOpaque().bytes.buf[i] = fill;
  return v;
}

// Candidate at 10.0.0.lastByte:port; offer() passes i and 1000 + i, so a parsed candidate's port
// shows its position in the list.
BedPtr candidate(int lastByte, int port, const char* transport = "KRTC2-UDP") {
  unsigned char ip[4] = {10, 0, 0, static_cast<unsigned char>(lastByte)};
  BedPtr map(new BedMap);
  IceCandidate(IceAddress(ip, 4, port), transport).write(map->asMap());
  return map;
}

// A negative secretLength leaves the shared-secret key out entirely, which is the -1 case of the
// invalid-secret test.
BedPtr offer(int secretLength, int candidates) {
  BedPtr map(new BedMap);
  BedMap& m = map->asMap();
  BedPtr seq(new BedSeq);
  for (int i = 0; i < candidates; ++i)
    seq->asSeq().add(candidate(i, 1000 + i));
  m.set("rns/peer-addresses", seq);
  if (secretLength >= 0) m.set("rns/shared-secret", opaque(secretLength));
  return map;
}

TEST(PeerToPeerAnswer, TakesTheSecretAndTheCompleteCandidatesUpToTheLimit) {
  BedPtr map = offer(16, 3);
  BedMap& m = map->asMap();
  BedPtr incomplete(new BedMap);
  incomplete->asMap().set("any/port", BedPtr(new BedInt(5)));  // no address, no transport
  // Appended after the three complete candidates; it is skipped without being counted, which is
  // why dropped stays 0 below.
  m.get("rns/peer-addresses").asSeq().add(incomplete);
  PeerToPeerAnswer a = readPeerToPeerAnswer(m);
  EXPECT_EQ(a.secret.size, 16);
  EXPECT_TRUE(a.secret.secure);
  ASSERT_EQ(a.candidates.size(), 3u);
  EXPECT_EQ(a.candidates[2].address.port, 1002);
  EXPECT_EQ(a.dropped, 0);

  // A hostile answer cannot make the checks go to thousands of addresses.
  PeerToPeerAnswer many = readPeerToPeerAnswer(offer(16, kMaxRemoteCandidates + 5)->asMap());
  // With kMaxRemoteCandidates + 5 offered, the first kMaxRemoteCandidates are kept in order, so
  // the last kept port is 1000 + limit - 1, and the 5 beyond the limit are counted in dropped.
  ASSERT_EQ(many.candidates.size(), size_t(kMaxRemoteCandidates));
  EXPECT_EQ(many.candidates.back().address.port, 1000 + kMaxRemoteCandidates - 1);
  EXPECT_EQ(many.dropped, 5);
}

TEST(PeerToPeerAnswer, WithoutASixteenByteSecretOrCandidateListTheAnswerIsInvalid) {
  // -1 leaves the secret out; 0, 15 and 17 are the wrong lengths on either side of the required
  // 16.
  for (int length : {-1, 0, 15, 17}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(readPeerToPeerAnswer(offer(length, 1)->asMap()), BedException);
  }
  BedMap noList;
  noList.set("rns/shared-secret", opaque(16));
  // The secret here is valid, so the failure comes from the list, and the message names the
  // missing key.
  try {
    readPeerToPeerAnswer(noList);
    FAIL();
  } catch (const BedException& e) {
    EXPECT_STREQ(e.str(), "BED key 'rns/peer-addresses' not found");
  }
}

// Entries go in as port, host (left out when null), secret, session id; the refusal test relies on
// the secret sitting at index 2.
BedPtr relayAddress(BedPtr host, const char* hostKey, int64_t port) {
  BedPtr map(new BedMap);
  BedMap& m = map->asMap();
  m.set("any/port", BedPtr(new BedInt(port)));
  if (host) m.set(hostKey, host);
  m.set("rly/shared-secret", opaque(16, 1));
  m.set("rly/session-id", opaque(20, 2));
  return map;
}

TEST(DataRelayAnswer, ReadsTheRelayAddressAndSession) {
  unsigned char v4[4] = {127, 0, 0, 1};
  unsigned char v6[16] = {};
  v6[15] = 1;
  struct Case {
    BedPtr host;
    const char* key;
    const char* text;
  } cases[] = {
      {BedPtr(new BedString("relay.example")), "any/dns-name", "relay.example"},
      {BedPtr(new BedOpaque(v4, 4)), "any/ip-address", "127.0.0.1"},
      {BedPtr(new BedOpaque(v6, 16)), "any/ip-address", "::1"},
  };
  // The same port and session fields are read whatever the host form, and each form comes back as
  // text: a DNS name as it is, 4 bytes as dotted IPv4, 16 bytes as compressed IPv6.
  for (const Case& c : cases) {
    DataRelayAnswer a = readDataRelayAnswer(relayAddress(c.host, c.key, 4443)->asMap());
    EXPECT_STREQ(a.host.c_str(), c.text);
    EXPECT_EQ(a.port, 4443);
    EXPECT_EQ(a.sharedSecret.size, 16);
    EXPECT_EQ(a.sessionId.size, 20);
    EXPECT_TRUE(a.sharedSecret.secure && a.sessionId.secure);
  }
}

TEST(DataRelayAnswer, RefusesWhatCannotBeDialled) {
  unsigned char five[5] = {};
  unsigned char v4[4] = {127, 0, 0, 1};
  auto read = [](BedPtr host, const char* key, int64_t port) {
    return readDataRelayAnswer(relayAddress(std::move(host), key, port)->asMap());
  };
  EXPECT_THROW(read(BedPtr(new BedOpaque(five, 5)), "any/ip-address", 80), BedException);
  // A null host under an empty key: the map has no address at all.
  EXPECT_THROW(read(BedPtr(), "", 80), BedException);
  // The port must fit 1..65535: 0, 65536 and 2^40 all throw.
  for (int64_t port : {int64_t(0), int64_t(65536), int64_t(1) << 40})
    EXPECT_THROW(read(BedPtr(new BedOpaque(v4, 4)), "any/ip-address", port), BedException);
  BedPtr noSecret = relayAddress(BedPtr(new BedOpaque(v4, 4)), "any/ip-address", 80);
  // Entries are port, host, secret, session id, so index 2 is the shared secret.
  noSecret->asMap().entries.erase(noSecret->asMap().entries.begin() + 2);
  EXPECT_THROW(readDataRelayAnswer(noSecret->asMap()), BedException);
}

}  // namespace
}  // namespace hosted

/*
 * Checks the STUN codec in both directions. parseStunMessage takes a datagram and an optional
 * integrity key and yields a StunMessage whose valid flag, method, class and attribute list the
 * tests read. StunWriter serializes a StunMessage built with add() and computes the
 * MESSAGE-INTEGRITY digest under the given key. Inputs come from the RFC 5769 sample responses,
 * from headers built by message(), from the writer's own output and from the aioice Python library
 * run as a child process. matchAttributes, checkErrorResponse, dump and the StunRetransmit
 * schedule are checked on those messages.
 */
#include <hosted/native/StunMessage.h>

#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/Peer.h>

#include <rdr/Exception.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

using namespace hosted;

namespace {

using Bytes = std::vector<uint8_t>;

// unhex yields the raw bytes in a std::string; copying them into a byte vector lets tests edit
// single bytes and pass the buffer as uint8_t data.
Bytes fromHex(const std::string& hex) {
  const std::string bytes = plat::test::unhex(hex);
  return Bytes(bytes.begin(), bytes.end());
}

// The short-term credential the RFC 5769 samples were signed with; parse() uses its bytes as the
// MESSAGE-INTEGRITY key.
const std::string kRfcPassword = "VOgYmcXo6WrTqBz/QlBxDz";
// RFC 5769 sample responses (2.2 IPv4, 2.3 IPv6): SOFTWARE, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY, FINGERPRINT.
const char* const kRfcIpv4 =
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000080001a147"
    "e112a643000800142b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96";
const char* const kRfcIpv6 =
    "010100482112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f72200020001400"
    "02a1470113a9faa5d3f179bc25f4b5bed2b9d900080014a382954e4be67bf11784c97c8292c275bfe3"
    "ed4180280004c8fb0b4c";

// The sample without its FINGERPRINT, the length no longer counting it: what this program's
// peers send.
Bytes withoutFingerprint(const char* hex) {
  Bytes all = fromHex(hex);
  // FINGERPRINT is the last attribute and takes 8 bytes, a 4-byte attribute header plus its 4-byte
  // CRC-32, so dropping the final 8 bytes removes exactly it.
  Bytes b(all.begin(), all.end() - 8);
  // Only the low byte of the 16-bit length is rewritten, which is enough while the body stays
  // under 256 bytes, as both samples do; 20 is the fixed STUN header size.
  b[3] = uint8_t(b.size() - 20);
  return b;
}

StunMessage parse(const Bytes& b, const std::string& key) {
  return parseStunMessage(int(b.size()), b.data(), int(key.size()),
                          reinterpret_cast<const uint8_t*>(key.data()));
}

// With a zero length and no key, a success response carrying MESSAGE-INTEGRITY cannot verify,
// while error responses and indications without it still parse as valid.
StunMessage parseNoKey(const Bytes& b) {
  return parseStunMessage(int(b.size()), b.data(), 0, nullptr);
}

// Transaction ID shared by every message these tests build; the aioice script builds the same
// twelve bytes with range(1, 13).
const uint8_t kTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes write(const StunMessage& m, const std::string& key) {
  StunWriter w;
  w.writeMessage(m, int(key.size()), reinterpret_cast<const uint8_t*>(key.data()));
  return Bytes(w.data(), w.data() + w.length());
}

// A header of the given type and body.
Bytes message(uint16_t type, const Bytes& body, int lengthDelta = 0) {
  // The type in network byte order, a length filled in below, then the fixed magic cookie
  // 0x2112A442 that every STUN header carries.
  Bytes b = {uint8_t(type >> 8), uint8_t(type), 0, 0, 0x21, 0x12, 0xa4, 0x42};
  b.insert(b.end(), kTid, kTid + 12);
  b.insert(b.end(), body.begin(), body.end());
  // lengthDelta makes the declared length disagree with the body: a 4-byte body with delta -4
  // declares 0, and a 2-byte body with delta 2 declares 4 bytes that are not there.
  int len = int(body.size()) + lengthDelta;
  b[2] = uint8_t(len >> 8);
  b[3] = uint8_t(len);
  return b;
}

TEST(StunMessage, Rfc5769SamplesParseAndVerify) {
  struct Case {
    const char* hex;
    const char* mapped;
  } cases[] = {{kRfcIpv4, "192.0.2.1::32853"},
               {kRfcIpv6, "[2001:db8:1234:5678:11:2233:4455:6677]::32853"}};
  for (const Case& c : cases) {
    Bytes b = withoutFingerprint(c.hex);
    StunMessage m = parse(b, kRfcPassword);
    ASSERT_TRUE(m.valid) << c.mapped;
    EXPECT_EQ(m.method, StunBinding);
    EXPECT_EQ(m.clazz, StunSuccessResponse);
    // matchAttributes sets each spec's bound pointer to the matching parsed attribute, so
    // expected[0] then reaches the decoded XOR-MAPPED-ADDRESS.
    StunAttrSpec expected[] = {{StunXorMappedAddress}, {StunMessageIntegrity}};
    ASSERT_TRUE(m.matchAttributes(expected));
    EXPECT_STREQ(expected[0].bound->toIpInfo().getEndpointText(), c.mapped);
    // SOFTWARE is the sample's first attribute; its length excludes the padding, so the 11 text
    // bytes compare equal.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(m.attributes[0].bytes), m.attributes[0].length),
        "test vector");

    EXPECT_FALSE(parse(b, "wrong password").valid);
    EXPECT_FALSE(parseNoKey(b).valid);
    // As sent, the header length also counts the FINGERPRINT, which the digest then does not
    // cover: no FINGERPRINT is understood, so the message does not verify.
    EXPECT_FALSE(parse(fromHex(c.hex), kRfcPassword).valid);
  }
}

TEST(StunMessage, HeaderChecks) {
  // 0x0101 is a Binding success response; the cases vary type, cookie and lengths around it,
  // always without a key.
  Bytes ok = message(0x0101, {});
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  } cases[] = {
      {"success response without integrity", ok, false},
      {"error response without integrity", message(0x0111, {}), true},
      {"indication", message(0x0017, {}), true},
      {"short", Bytes(ok.begin(), ok.begin() + 19), false},
      {"top bits", message(0x4111, {}), false},
      {"length 4 short", message(0x0111, {0, 0x80, 0, 0}, -4), false},
      {"length not multiple of 4", message(0x0111, {0x80, 0x22, 0, 1, 'x', 0, 0, 0, 0}), false},
      {"truncated attribute", message(0x0111, {0x80, 0x22, 0, 5, 'a', 'b', 'c', 'd'}), false},
      {"attribute header cut", message(0x0111, {0x80, 0x22}, 2), false},
  };
  // The cases show these header rules: a success response needs MESSAGE-INTEGRITY but error
  // responses and indications do not, and the two top type bits (set in 0x4111) must be zero. The
  // declared length must also match the bytes present, be a multiple of 4 and cover every
  // attribute header and value.
  for (Case& c : cases)
    EXPECT_EQ(parseNoKey(c.bytes).valid, c.valid) << c.name;

  Bytes badCookie = message(0x0111, {});
  // Byte 7 is the cookie's last byte, so only the magic cookie is broken.
  badCookie[7] = 0x43;
  EXPECT_FALSE(parseNoKey(badCookie).valid);
  // 0x0119 splits into method bits 0x009, ChannelBind, and class bits 0x0110, error response,
  // since STUN interleaves the class bits with the method.
  StunMessage m = parseNoKey(message(0x0119, {}));
  EXPECT_EQ(m.method, StunChannelBind);
  EXPECT_EQ(m.clazz, StunErrorResponse);
}

TEST(StunMessage, AttributeValues) {
  struct Case {
    const char* name;
    Bytes body;
    bool valid;
  } cases[] = {
      {"error 438", {0, 9, 0, 8, 0, 0, 4, 38, 'S', 't', 'a', 'l'}, true},
      {"error class 10", {0, 9, 0, 4, 0, 0, 10, 0}, false},
      {"error number 100", {0, 9, 0, 4, 0, 0, 4, 100}, false},
      {"error too short", {0, 9, 0, 3, 0, 0, 4, 0}, false},
      {"unknown attributes odd", {0, 0x0a, 0, 3, 0, 1, 0, 0}, false},
      {"channel number size", {0, 0x0c, 0, 2, 0x40, 0, 0, 0}, false},
      {"lifetime size", {0, 0x0d, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1}, false},
      {"ipv4 length 12", {0, 0x20, 0, 12, 0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, false},
      {"family 3", {0, 0x20, 0, 8, 0, 3, 0, 0, 1, 2, 3, 4}, false},
      {"ipv6 length 8", {0, 0x20, 0, 8, 0, 2, 0, 0, 1, 2, 3, 4}, false},
      {"dont fragment with value", {0, 0x1a, 0, 4, 0, 0, 0, 0}, false},
      {"requested transport size", {0, 0x19, 0, 2, 17, 0, 0, 0}, false},
      {"unknown type", {0x7f, 0x7f, 0, 1, 9, 0, 0, 0}, true},
  };
  // Each body is one attribute in a Binding error response, so only its own value rules decide
  // validity. Rejected are an ERROR-CODE under 4 bytes or with class 10 or number 100, an
  // odd-length UNKNOWN-ATTRIBUTES, a wrongly sized CHANNEL-NUMBER, LIFETIME or
  // REQUESTED-TRANSPORT, an address length that does not fit its family, family 3, and a
  // DONT-FRAGMENT with a value. An unknown type still parses.
  for (Case& c : cases)
    EXPECT_EQ(parseNoKey(message(0x0111, c.body)).valid, c.valid) << c.name;

  StunMessage m = parseNoKey(message(0x0111, cases[0].body));
  ASSERT_EQ(m.attributes.size(), 1u);
  // The class and number bytes combine as class times 100 plus number: 4 * 100 + 38 = 438.
  EXPECT_EQ(m.attributes[0].code, 438);
  // length counts only the reason text: the 8-byte value minus its 4-byte class and number prefix.
  EXPECT_EQ(m.attributes[0].length, 4);
}

TEST(StunMessage, AttributesAfterIntegrityAreIgnored) {
  StunMessage out(StunBinding, StunSuccessResponse, kTid);
  io::IpInfo mapped = io::IpInfo::fromNumericText("203.0.113.7", 4500);
  out.add(StunAttribute::ipAddress(StunXorMappedAddress, mapped));
  out.add(StunAttribute::integrity());
  Bytes b = write(out, "pw");
  // A malformed LIFETIME after the digest, with the header length counting it.
  Bytes tail = {0, 0x0d, 0, 2, 0, 0, 0, 0};
  b.insert(b.end(), tail.begin(), tail.end());
  // Only the low length byte changes, as in withoutFingerprint, which is enough for this short
  // message.
  b[3] = uint8_t(b.size() - 20);
  StunMessage m = parse(b, "pw");
  // The digest covered the shorter length, so this does not verify; but the walk stops there.
  EXPECT_FALSE(m.valid);
  // Just XOR-MAPPED-ADDRESS and MESSAGE-INTEGRITY; the appended LIFETIME is not listed.
  EXPECT_EQ(m.attributes.size(), 2u);

  // An error response (valid without integrity) shows that the tail is neither read nor listed.
  b[1] = 0x11;
  // With byte 1 at 0x11 the type reads 0x0111, a Binding error response; its bad LIFETIME would
  // make the message invalid if it were read, as the AttributeValues cases show.
  m = parse(b, "pw");
  EXPECT_TRUE(m.valid);
  ASSERT_EQ(m.attributes.size(), 2u);
  EXPECT_EQ(m.attributes[1].type, StunMessageIntegrity);
}

TEST(StunMessage, WriterLayout) {
  StunMessage out(StunBinding, StunRequest, kTid);
  out.add(StunAttribute::text(StunUsername, "abcde"));
  out.add(StunAttribute::integrity());
  Bytes b = write(out, "key");
  // A 20-byte header, then USERNAME as a 4-byte attribute header plus 5 bytes padded to 8, then
  // MESSAGE-INTEGRITY as a 4-byte header plus the 20-byte HMAC-SHA1 digest.
  ASSERT_EQ(b.size(), 20u + 12 + 24);
  // After the type comes length 0x0024 = 36, the 12 + 24 attribute bytes that follow the header.
  EXPECT_EQ(plat::test::hex(b.data(), 4), "00010024");
  // USERNAME: length 5, then 3 zero bytes of padding.
  EXPECT_EQ(plat::test::hex(b.data() + 20, 12), "000600056162636465000000");
  // The digest covers the header with the final length.
  StunMessage m = parse(b, "key");
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.method, StunBinding);
  EXPECT_EQ(m.clazz, StunRequest);
  EXPECT_EQ(0, std::memcmp(m.transactionId, kTid, 12));
}

TEST(StunMessage, WriterRoundTripsEveryAttribute) {
  const uint8_t token[] = {9, 8, 7, 6, 5};
  const uint8_t unknown[] = {0x00, 0x22, 0x00, 0x30};
  io::IpInfo v6 = io::IpInfo::fromNumericText("2001:db8::1", 3478);
  io::IpInfo v4 = io::IpInfo::fromNumericText("10.1.2.3", 65535);
  StunMessage out(StunAllocate, StunErrorResponse, kTid);
  // One attribute of each kind the writer encodes: error code with reason, raw data, integers,
  // both address families, an empty DONT-FRAGMENT, text and integrity.
  out.add(StunAttribute::errorCode(438, "Stale Nonce"));
  out.add(StunAttribute::data(StunUnknownAttributes, unknown, 4));
  out.add(StunAttribute::integer(StunChannelNumber, 0x4001));
  out.add(StunAttribute::integer(StunLifetime, 600));
  out.add(StunAttribute::ipAddress(StunXorPeerAddress, v6));
  out.add(StunAttribute::data(StunDataAttr, token, 5));
  out.add(StunAttribute::ipAddress(StunXorRelayedAddress, v4));
  out.add(StunAttribute::integer(StunRequestedTransport, 17));
  out.add(StunAttribute{.type = StunDontFragment});
  out.add(StunAttribute::data(StunAccessToken, token, 5));
  out.add(StunAttribute::text(StunSoftware, "nb"));
  out.add(StunAttribute::integrity());
  Bytes b = write(out, "k");
  StunMessage m = parse(b, "k");
  ASSERT_TRUE(m.valid);
  ASSERT_EQ(m.attributes.size(), 12u);
  EXPECT_FALSE(m.attributes.isSmall());
  EXPECT_EQ(m.attributes[0].code, 438);
  // The four UNKNOWN-ATTRIBUTES bytes hold the 16-bit types 0x0022 and 0x0030, listed in decimal
  // as 34 and 48.
  EXPECT_EQ(m.attributes[1].unknownList(), "34, 48");
  EXPECT_EQ(m.attributes[2].number, 0x4001u);
  EXPECT_EQ(m.attributes[3].number, 600u);
  EXPECT_STREQ(m.attributes[4].toIpInfo().getEndpointText(), "[2001:db8::1]::3478");
  EXPECT_EQ(m.attributes[5].length, 5);
  // Port 65535 checks that all 16 port bits survive the XOR with the cookie's top half.
  EXPECT_STREQ(m.attributes[6].toIpInfo().getEndpointText(), "10.1.2.3::65535");
  EXPECT_EQ(m.attributes[7].number, 17u);
  EXPECT_EQ(m.attributes[9].type, StunAccessToken);

  plat::test::CollectDest dest("stun-test");
  plat::LogSrc log("StunTest");
  // Routes the StunTest source into the collecting destination so dump and checkErrorResponse
  // output can be compared line by line; the empty parameter at the end undoes it for later tests.
  plat::applyLogParameter("StunTest:stun-test:110");
  // dump writes a heading with method and class, then one indented line per attribute, with a
  // value where one is printable; CHANNEL-NUMBER appears in decimal, 0x4001 = 16385.
  m.dump(log, plat::LogSrc::kDebug, "Received");
  std::vector<std::string> expected = {"Received STUN/TURN Allocate error response",
                                       "  ERROR_CODE = 438 (Stale Nonce)",
                                       "  UNKNOWN-ATTRIBUTES = 34, 48",
                                       "  CHANNEL-NUMBER = 16385",
                                       "  LIFETIME = 600",
                                       "  XOR-PEER-ADDRESS = [2001:db8::1]::3478",
                                       "  DATA",
                                       "  XOR-RELAYED-ADDRESS = 10.1.2.3::65535",
                                       "  REQUESTED-TRANSPORT = 17",
                                       "  DONT-FRAGMENT",
                                       "  ACCESS-TOKEN",
                                       "  SOFTWARE = nb",
                                       "  MESSAGE-INTEGRITY"};
  EXPECT_EQ(dest.takeTexts(), expected);

  // Comprehension-required attributes other than the three expected make it ill-formed.
  EXPECT_FALSE(m.checkErrorResponse(log));
  EXPECT_EQ(dest.takeTexts(), std::vector<std::string>{"Invalid Allocate error response"});

  StunMessage err(StunAllocate, StunErrorResponse, kTid);
  err.add(StunAttribute::errorCode(420, "Unknown"));
  err.add(StunAttribute::text(StunSoftware, "x"));
  err.add(StunAttribute::data(StunUnknownAttributes, unknown, 4));
  // There is no integrity attribute, so the empty key is never used. ERROR-CODE 420 with SOFTWARE
  // and UNKNOWN-ATTRIBUTES is accepted, and the unknown types are logged after the code.
  EXPECT_TRUE(parseNoKey(write(err, "")).checkErrorResponse(log));
  std::vector<std::string> errors = {"Received Allocate error (code=420)",
                                     "  UNKNOWN-ATTRIBUTES = 34, 48"};
  EXPECT_EQ(dest.takeTexts(), errors);
  plat::applyLogParameter("");
}

TEST(StunMessage, MatchAttributes) {
  io::IpInfo a = io::IpInfo::fromNumericText("192.0.2.1", 1);
  // Each built message holds two XOR-MAPPED-ADDRESS attributes, the first on port 1, with an
  // optional extra attribute between them.
  auto build = [&](uint16_t extra) {
    StunMessage m(StunBinding, StunSuccessResponse, kTid);
    m.add(StunAttribute::ipAddress(StunXorMappedAddress, a));
    if (extra == StunXorRelayedAddress) m.add(StunAttribute::ipAddress(extra, a));
    if (extra == StunSoftware) m.add(StunAttribute::text(extra, "x"));
    m.add(
        StunAttribute::ipAddress(StunXorMappedAddress, io::IpInfo::fromNumericText("1.1.1.1", 2)));
    m.add(StunAttribute::integrity());
    return m;
  };
  StunAttrSpec expected[] = {{StunXorMappedAddress}, {StunMessageIntegrity}};
  StunMessage plain = build(0);
  EXPECT_TRUE(plain.matchAttributes(expected));
  EXPECT_EQ(expected[0].bound->port, 1);  // the first of its type
  // Fresh specs for each call, since matchAttributes writes bound into them.
  StunAttrSpec expected2[] = {{StunXorMappedAddress}, {StunMessageIntegrity}};
  // An extra XOR-RELAYED-ADDRESS makes the match fail, while the extra SOFTWARE below is
  // tolerated.
  EXPECT_FALSE(build(StunXorRelayedAddress).matchAttributes(expected2));
  StunAttrSpec expected3[] = {{StunXorMappedAddress}, {StunMessageIntegrity}};
  EXPECT_TRUE(build(StunSoftware).matchAttributes(expected3));
  StunAttrSpec expected4[] = {{StunXorMappedAddress}, {StunLifetime, true}, {StunMessageIntegrity}};
  // A spec marked true may be absent; without the mark, LIFETIME must be present.
  EXPECT_TRUE(plain.matchAttributes(expected4));
  StunAttrSpec expected5[] = {{StunXorMappedAddress}, {StunLifetime}, {StunMessageIntegrity}};
  EXPECT_FALSE(plain.matchAttributes(expected5));

  plat::test::CollectDest dest("stun-test");
  plat::LogSrc log("StunTest");
  plat::applyLogParameter("StunTest:stun-test:110");
  StunMessage err(StunRefresh, StunErrorResponse, kTid);
  // A Refresh error response without ERROR-CODE is rejected, and the rejection is logged.
  EXPECT_FALSE(err.checkErrorResponse(log));
  EXPECT_EQ(dest.takeTexts(), std::vector<std::string>{"Invalid Refresh error response"});
  plat::applyLogParameter("");
}

TEST(StunMessage, NamesAndOverflow) {
  // 9 is the ChannelBind method number; an unknown method is named in hex, so 0x2a shows as 2a.
  EXPECT_EQ(stunMethodName(9), "ChannelBind");
  EXPECT_EQ(stunMethodName(0x2a), "<unknown method 2a>");
  StunMessage big(StunBinding, StunRequest, kTid);
  std::string text(1480, 'x');
  big.add(StunAttribute::text(StunSoftware, text.c_str()));
  big.add(StunAttribute::integrity());
  StunWriter w;
  // 20 + 4 + 1480 + 24 = 1528 bytes do not fit the writer's buffer, and the writer throws
  // rdr::OutStreamFull.
  EXPECT_THROW(w.writeMessage(big, 1, reinterpret_cast<const uint8_t*>("k")), rdr::OutStreamFull);
}

TEST(StunMessage, Retransmit) {
  StunRetransmit r;
  std::vector<int> sends = {0};
  int t = 0;
  int interval = r.start();
  // Acts as a caller would: wait the returned interval, stop if exhausted, otherwise send again
  // and take the next interval from backoff.
  for (;;) {
    t += interval;
    if (r.exhausted()) break;
    sends.push_back(t);
    interval = r.backoff();
  }
  // Intervals start at 500 ms and double, 500 up to 16000, giving these seven send times; after
  // the seventh, the 32000 ms wait ends at 63500 with the retransmitter exhausted.
  EXPECT_EQ(sends, (std::vector<int>{0, 500, 1500, 3500, 7500, 15500, 31500}));
  EXPECT_EQ(t, 63500);  // given up
  // A later transaction starts again from the parameter's value; the count stays.
  EXPECT_EQ(r.start(), 500);
  EXPECT_TRUE(r.exhausted());
}

// python3-aioice's codec, both ways: its messages parse and verify here, ours there.
TEST(StunMessage, CrossCheckWithAioice) {
  // This ChannelBind request reaches the script on stdin as hex. The script parses it with the
  // same key and prints its fields, then prints an Allocate success response it built and signed,
  // which is parsed here.
  StunMessage out(StunChannelBind, StunRequest, kTid);
  out.add(StunAttribute::integer(StunChannelNumber, 0x4000));
  out.add(StunAttribute::ipAddress(StunXorPeerAddress,
                                   io::IpInfo::fromNumericText("2001:db8::5", 5000)));
  out.add(StunAttribute::text(StunUsername, "user"));
  out.add(StunAttribute::integrity());
  Bytes ours = write(out, "macKey");

  const char* script = R"(
import sys
from collections import OrderedDict
from aioice import stun
ours = bytes.fromhex(sys.stdin.readline().strip())
m = stun.parse_message(ours, integrity_key=b"macKey")
print(m.message_method.name, m.message_class.name, m.attributes["CHANNEL-NUMBER"],
      m.attributes["XOR-PEER-ADDRESS"], m.attributes["USERNAME"])
tid = bytes(range(1, 13))
r = stun.Message(stun.Method.ALLOCATE, stun.Class.RESPONSE, tid, OrderedDict())
r.attributes["XOR-RELAYED-ADDRESS"] = ("198.51.100.2", 49152)
r.attributes["XOR-MAPPED-ADDRESS"] = ("2001:db8::9", 40000)
r.attributes["LIFETIME"] = 600
r.attributes["MESSAGE-INTEGRITY"] = stun.message_integrity(bytes(r), b"macKey")
print(bytes(r).hex())
)";
  std::vector<std::string> lines = plat::test::lines(
      plat::test::python(script, plat::test::hex(ours.data(), int(ours.size())) + "\n"));
  ASSERT_EQ(lines.size(), 2u);
  // aioice prints channel 0x4000 as 16384.
  EXPECT_EQ(lines[0], "CHANNEL_BIND REQUEST 16384 ('2001:db8::5', 5000) user");

  StunMessage m = parse(fromHex(lines[1]), "macKey");
  ASSERT_TRUE(m.valid);
  EXPECT_EQ(m.method, StunAllocate);
  EXPECT_EQ(m.clazz, StunSuccessResponse);
  // LIFETIME is marked optional, yet it gets bound because aioice wrote it.
  StunAttrSpec expected[] = {{StunXorRelayedAddress},
                             {StunXorMappedAddress},
                             {StunMessageIntegrity},
                             {StunLifetime, true}};
  ASSERT_TRUE(m.matchAttributes(expected));
  EXPECT_STREQ(expected[0].bound->toIpInfo().getEndpointText(), "198.51.100.2::49152");
  EXPECT_STREQ(expected[1].bound->toIpInfo().getEndpointText(), "[2001:db8::9]::40000");
  EXPECT_EQ(expected[3].bound->number, 600u);
}

}  // namespace

// The pre-shared-key road of a cloud session against psk_client.py, an independent viewer
// written with python3-cryptography: suite choice, key exchange, digests, renegotiation,
// records, and the refusals on the way.

#include <rfbsec/tests/PskHarness.h>

#include <kdauth/SSession.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/MsgWriter.h>
#include <rfbsec/SProtoV5.h>
#include <rfbsec/SProtoV6.h>

#include <gtest/gtest.h>

namespace rfbsec {
namespace {

using testing::PeerOutcome;
using testing::PskServer;

TEST(PskRoad, EachSuiteReachesServerInit) {
  for (const char* suite : {"0x0402", "0x0403", "0x0C03"}) {
    SCOPED_TRACE(suite);
    PskServer server;
    PeerOutcome o = server.run(std::string("--suites ") + suite + " --sync");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.sawLine(std::string("OK suite ") + (suite[3] == 'C' ? "0x0c03" : suite)));
    EXPECT_TRUE(o.sawLine(std::string("OK public-value ") + (suite[3] == 'C' ? "56" : "32")));
    EXPECT_TRUE(o.sawLine("OK server-digest"));
    EXPECT_TRUE(o.sawLine("OK auth-complete"));
    EXPECT_TRUE(o.sawLine("OK sync 00001234"));
    EXPECT_EQ(o.connState, rfb::SConnection::stateInitialised);
    ASSERT_TRUE(server.conn.getSession());
    EXPECT_EQ(server.conn.getSession()->methodNames().at(0), "None");
    auto* proto = static_cast<rfb::SProtoV5Up*>(server.conn.sproto());
    EXPECT_EQ(proto->secState(), rfb::SProtoV5Up::PostAuth);
  }
}

TEST(PskRoad, PreferenceFlagDecidesWhoseOrderWins) {
  // The server's order is 0x0402, 0x0C03, 0x0403.
  struct Case {
    int flag;
    const char* chosen;
  } cases[] = {{0, "OK suite 0x0402"}, {1, "OK suite 0x0403"}};
  for (const Case& c : cases) {
    PskServer server;
    PeerOutcome o = server.run("--suites 0x0403,0x0402 --prefer-client " + std::to_string(c.flag));
    EXPECT_EQ(o.status, 0) << c.flag;
    EXPECT_TRUE(o.sawLine(c.chosen)) << c.flag;
  }
}

TEST(PskRoad, Renegotiation) {
  // Server-initiated (server case B, viewer A), crossing requests (C on both ends), and the
  // viewer's request after authentication (server case A, then D).
  struct Case {
    const char* mode;
    bool serverRenegotiates;
  } cases[] = {{"server", true}, {"simultaneous", true}, {"client", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    PskServer server(c.serverRenegotiates);
    PeerOutcome o = server.run(std::string("--suites 0x0403 --sync --renegotiate ") + c.mode);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.sawLine("OK sync 00001234"));
    EXPECT_EQ(o.connState, rfb::SConnection::stateInitialised);
    auto* proto = static_cast<rfb::SProtoV5Up*>(server.conn.sproto());
    EXPECT_FALSE(proto->currentCipher()->core().inKeyNegotiation());
  }
}

TEST(PskRoad, Refusals) {
  struct Case {
    const char* label;
    const char* args;
    const char* myPsk;  // replaces the server's PSK when set
    const char* serverText;
    const char* viewerLine;  // null: the viewer just sees the connection end
  } cases[] = {
      {"wrong hint", "--hint wrong", nullptr, "No matching cipher suites",
       "CLOSE No matching cipher suites"},
      {"keys hashed in the other order", "--hint swapped", nullptr, "No matching cipher suites",
       "CLOSE No matching cipher suites"},
      {"no key of its own", "--hint none", "", "No matching cipher suites",
       "CLOSE No matching cipher suites"},
      {"15-byte PSK", "--hint none", "00112233445566778899aabbccddee", "PSK too short", nullptr},
      {"digest mismatch", "--tamper-digest", nullptr, "security failure (digest mismatch)",
       nullptr},
      {"bad tag", "--bad-tag", nullptr, "AES authentication failure", nullptr},
      {"oversize record", "--oversize", nullptr, "TaggedInStream: message too large", nullptr},
      {"version 5.1", "--version 5.1", nullptr, "bad protocol version", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PskServer server;
    if (c.myPsk) server.io.setPsk(testing::pskParams(c.myPsk));
    PeerOutcome o = server.run(c.args);
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.connState, rfb::SConnection::stateClosed);
    EXPECT_STREQ(o.close.text(), c.serverText);
    EXPECT_TRUE(o.sawLine(c.viewerLine ? c.viewerLine : "EOF"));
  }
}

TEST(PskRoad, StateTransferKeepsTheCipher) {
  rdr::MemOutStream saved;
  {
    PskServer server;
    ASSERT_EQ(server.run("--suites 0x0403").status, 0);
    server.conn.serializeOut(saved);
  }

  PskServer restored;
  restored.io.addProperty("connTransfer");
  restored.conn.accept(&restored.io);
  rdr::MemInStream in(saved.data(), saved.length());
  restored.conn.serializeIn(in);
  EXPECT_EQ(restored.conn.state, rfb::SConnection::stateInitialised);
  auto* proto = static_cast<rfb::SProtoV5Up*>(restored.conn.sproto());
  ASSERT_TRUE(proto->currentCipher());
  EXPECT_EQ(proto->currentCipher()->number(), 0x0403u);
  EXPECT_EQ(proto->secState(), rfb::SProtoV5Up::PostAuth);
  // The restored streams encrypt: a sync answer leaves as a record, not in the clear.
  restored.conn.msgWriter()->writeSync(7, true);
  std::string wire = restored.io.take();
  ASSERT_GE(wire.size(), 2u + 16u);
  EXPECT_EQ(wire.find(std::string("\0\0\0\7", 4)), std::string::npos);
}

// A hint name is bytes: one with a NUL and invalid UTF-8 enters both transcripts as it was sent,
// and a longer one cut back to 31 bytes as the client cuts it, whichever character stands
// across the 31st byte, so the digests agree.
TEST(PskRoad, HintNameEntersTheTranscriptAsSent) {
  struct Case {
    int before;  // bytes "n" before, 10 bytes "z" after unless 0
    const char* hex;
  } cases[] = {
      {0, "6100fffe62"}, {30, "c3a9"},     {29, "e282ac"}, {30, "e282ac"},
      {28, "f09f9880"},  {30, "f09f9880"}, {30, "fffe"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (int i = 0; i < c.before; ++i)
      name += "6e";
    name += c.hex;
    for (int i = 0; c.before && i < 10; ++i)
      name += "7a";
    SCOPED_TRACE(name);
    PskServer server;
    PeerOutcome o = server.run("--extra-hint-name " + name + " --sync");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.sawLine("OK server-digest"));
    EXPECT_TRUE(o.sawLine("OK sync 00001234"));
  }
}

TEST(PskRoad, HintForAnotherSuiteDoesNotMatter) {
  // A wrong hint that lists only 0x0403 leaves 0x0402 usable.
  PskServer server;
  PeerOutcome o = server.run("--suites 0x0403,0x0402 --hint wrong --hint-suites 0x0403");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.sawLine("OK suite 0x0402"));
}

}  // namespace
}  // namespace rfbsec

namespace rfbsec {
namespace {

using testing::PeerOutcome;
using testing::PskServer;

// A cloud session's connection, with datagrams beside the stream and version 6 registered.
class Version6 : public ::testing::Test {
 protected:
  testing::ProtoV6Registered v6;
};

TEST_F(Version6, OfferAnsweredThenPointerEventsAbsoluteAndRelative) {
  PskServer server(false, true);
  server.conn.fbRect = rfb::Rect(100, 0, 900, 600);
  PeerOutcome o =
      server.run("--version 6.0 --suites 0x0403 --pointer=10,10,1,0 --pointer=-5,3,4,1");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.sawLine("OK server-version RFB 006.000"));
  EXPECT_TRUE(o.sawLine("OK answer audio,video"));
  EXPECT_TRUE(o.sawLine("OK sync 00001234"));
  EXPECT_EQ(o.connState, rfb::SConnection::stateInitialised);
  ASSERT_EQ(server.cb.pointers.size(), 2u);
  EXPECT_EQ(server.cb.pointers[0].pos, rfb::Point(110, 10));
  EXPECT_EQ(server.cb.pointers[0].mask, 1);
  EXPECT_FALSE(server.cb.pointers[0].relative);
  EXPECT_EQ(server.cb.pointers[1].pos, rfb::Point(-5, 3));
  EXPECT_EQ(server.cb.pointers[1].mask, 4);
  EXPECT_TRUE(server.cb.pointers[1].relative);

  auto* proto = dynamic_cast<rfb::SProtoV6*>(server.conn.sproto());
  ASSERT_TRUE(proto);
  ASSERT_TRUE(proto->peerConnection());
  EXPECT_EQ(proto->peerConnection()->tracks().size(), 2u);
  // Both sections answered while answering; without sources neither has a sender.
  ASSERT_TRUE(proto->videoTrack());
  ASSERT_TRUE(proto->audioTrack());
  EXPECT_FALSE(proto->videoTrack()->sender());
  // The RTP channel is a port of the connection's datagram switch, sealed once keyed.
  EXPECT_TRUE(server.conn.rtpDgram);
}

TEST_F(Version6, RenegotiationIsAnswered) {
  PskServer server(false, true);
  PeerOutcome o = server.run("--version 6.0 --suites 0x0403 --reinit");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.sawLine("OK reinit-answer audio,video"));
  auto* proto = dynamic_cast<rfb::SProtoV6*>(server.conn.sproto());
  ASSERT_TRUE(proto);
  EXPECT_EQ(proto->peerConnection()->state(), rtp::RtpPeerConnection::STABLE);
}

TEST_F(Version6, OfferSizeLimit) {
  struct Case {
    int size;
    bool accepted;
  } cases[] = {{10240, true}, {10241, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    PskServer server(false, true);
    PeerOutcome o =
        server.run("--version 6.0 --suites 0x0403 --sdp-size " + std::to_string(c.size));
    if (c.accepted) {
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(o.sawLine("OK answer audio,video"));
    } else {
      EXPECT_NE(o.status, 0);
      EXPECT_EQ(o.connState, rfb::SConnection::stateClosed);
      EXPECT_STREQ(o.close.text(), "String exceeds maximum length");
    }
  }
}

TEST_F(Version6, PixelFormatAndUpdateRequestsAreRefused) {
  for (int type : {0, 3}) {
    SCOPED_TRACE(type);
    PskServer server(false, true);
    PeerOutcome o = server.run("--version 6.0 --suites 0x0403 --send-type " + std::to_string(type));
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.connState, rfb::SConnection::stateClosed);
    EXPECT_EQ(std::string(o.close.text()), "invalid PostAuth message type " + std::to_string(type));
  }
}

TEST_F(Version6, PathWithoutDatagramsFallsBackToVersion5) {
  PskServer server;
  PeerOutcome o = server.run("--version 6.0 --suites 0x0403 --sync");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.sawLine("OK server-version RFB 005.000"));
  EXPECT_TRUE(o.sawLine("OK sync 00001234"));
  EXPECT_EQ(server.conn.version, rfb::Version(5, 0));
}

TEST_F(Version6, OfferedOnlyWithCiphersAndOnceKnownOnlyWithDatagrams) {
  rfb::SProtoV6Factory factory;
  PskServer server(false, true);
  server.conn.accept(&server.io);
  plat::SharedPtr<io::DgramSwitch> path = server.io.dgramSwitch;
  server.io.dgramSwitch = {};
  // Not yet known: offered either way.
  EXPECT_EQ(factory.supportedVersion(&server.conn), rfb::Version(6, 0));
  server.conn.version = rfb::Version(5, 0);
  EXPECT_EQ(factory.supportedVersion(&server.conn), rfb::Version());
  server.io.dgramSwitch = path;
  EXPECT_EQ(factory.supportedVersion(&server.conn), rfb::Version(6, 0));

  rfb::SConnCallback noRegistries;
  rfb::SConnection bare(&noRegistries);
  EXPECT_EQ(factory.supportedVersion(&bare), rfb::Version());
}

}  // namespace
}  // namespace rfbsec

// The keys that the offer callback exchanges, as the RFB PSK-only cipher reads them from the
// connection: the independent viewer of the cipher's tests reaches ServerInit with them, and
// fails with a key other than the one this side offered.

#include <hosted/Bed.h>
#include <hosted/native/RfbOfferCallback.h>

#include <plat/BinToHex.h>

#include <rfbsec/tests/PskHarness.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Offer : hosted::HostedAppDataCallback {
  void applicationData(rdr::Span d) override {
    hosted::BedReader reader(d.data, d.length);
    hosted::BedPtr map = reader.read();
    psk = plat::hexEncode(map->asMap().get("any/rfb-psk").asOpaque().bytes).c_str();
  }
  void applicationDataFailed(const plat::Exception&) override {}
  void offerCallbackGone() override {}
  std::string psk;
};

TEST(RfbOfferPsk, OfferedKeysReachServerInit) {
  const std::string viewerPsk = "000102030405060708090a0b0c0d0e0f";
  for (bool sameKey : {true, false}) {
    SCOPED_TRACE(sameKey);
    Offer offer;
    hosted::RfbOfferCallback callback;
    callback.offerCreated(&offer);
    ASSERT_EQ(offer.psk.size(), 32u);

    rfbsec::testing::PskServer server;
    server.io.setPsk(nullptr);
    hosted::BedMap peer;
    plat::MBuf<unsigned char> peerKey = plat::hexDecodeOrThrow(viewerPsk.c_str());
    peer.set("any/rfb-psk", hosted::BedPtr(new hosted::BedOpaque(peerKey.buf, peerKey.size)));
    plat::MBuf<unsigned char> peerData;
    hosted::bedEncode(peer, peerData);
    callback.offerAnswered(&offer, &server.io, rdr::Span{peerData.size, peerData.buf});

    server.viewerPsk = viewerPsk;
    server.serverPsk = sameKey ? offer.psk : std::string(32, 'a');
    rfbsec::testing::PeerOutcome o = server.run("--suites 0x0402 --sync");
    if (sameKey) {
      EXPECT_EQ(o.status, 0);
      EXPECT_TRUE(o.sawLine("OK auth-complete"));
      EXPECT_EQ(o.connState, rfb::SConnection::stateInitialised);
    } else {
      EXPECT_NE(o.status, 0);
      EXPECT_NE(o.connState, rfb::SConnection::stateInitialised);
    }
    callback.offerRemoved(&offer);
  }
}

}  // namespace

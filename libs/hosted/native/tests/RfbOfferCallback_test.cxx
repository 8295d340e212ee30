/*
 * Tests RfbOfferCallback, which puts a fresh pre-shared key into each cloud offer's application
 * data, plus an RSA key hash and auth texts when there is a key source. From the peer's answer
 * data it then sets PSK parameters and properties on the connection's Io. Offer records the data,
 * failures and gone notices each offer receives, optionally into a shared list that shows their
 * order. The data are BED-encoded maps: peerData builds the peer's side and lastMap decodes what
 * the callback sent. With a key source the callback asks for the RSA key from the FdManager loop
 * and, once it arrives, sends to the offers still waiting.
 */
#include <hosted/Bed.h>
#include <hosted/native/RfbOfferCallback.h>

#include <crypto/PskParams.h>
#include <crypto/Sha.h>

#include <io/FdManager.h>
#include <io/testing/FeedIo.h>
#include <io/tests/RunLoop.h>

#include <plat/BinToHex.h>
#include <plat/Configuration.h>
#include <plat/tests/Peer.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace hosted;
using plat::test::hex;

namespace {

// A cloud connection as the callback sees it: what it was given, in order.
struct Offer : HostedAppDataCallback {
  // events and name let several offers log into one list, labelled by name.
  explicit Offer(std::vector<std::string>* events = nullptr, const char* name = "")
      : events(events), name(name) {}
  void applicationData(rdr::Span d) override {
    data.emplace_back(reinterpret_cast<const char*>(d.data), d.length);
    if (events) events->push_back(name + " data");
  }
  void applicationDataFailed(const plat::Exception& e) override { failures.push_back(e.str()); }
  void offerCallbackGone() override {
    ++gone;
    if (events) events->push_back(name + " gone");
  }

  // The map of the last application data.
  BedPtr lastMap() const {
    // Decodes the newest application data; data must not be empty.
    return BedReader(data.back().data(), static_cast<int>(data.back().size())).read();
  }
  std::string opaque(const char* key) const {
    BedPtr map = lastMap();
    // The key must be present and hold opaque bytes.
    const plat::MBuf<unsigned char>& b = map->asMap().get(key).asOpaque().bytes;
    return std::string(reinterpret_cast<const char*>(b.buf), b.size);
  }

  std::vector<std::string>* events;
  std::string name;
  std::vector<std::string> data;
  std::vector<std::string> failures;
  int gone = 0;
};

std::string encoded(const BedValue& value) {
  plat::MBuf<unsigned char> out;
  bedEncode(value, out);
  return std::string(reinterpret_cast<const char*>(out.buf), out.size);
}

// The peer's application data: a map with the given opaque values and texts.
std::string peerData(const std::vector<std::pair<const char*, std::string>>& opaques,
                     const std::vector<std::pair<const char*, const char*>>& texts = {}) {
  BedMap map;
  // Values are stored as opaque bytes, unlike texts, which are set as strings.
  for (const auto& [key, bytes] : opaques)
    map.set(key, BedPtr(new BedOpaque(bytes.data(), static_cast<int>(bytes.size()))));
  for (const auto& [key, text] : texts)
    map.setString(key, text);
  return encoded(map);
}

rdr::Span span(const std::string& s) {
  // Refers to s's bytes without copying them, so s must outlive the span.
  return rdr::Span{static_cast<int>(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
}

std::vector<std::string> properties(io::Io& io) {
  std::vector<std::string> result;
  for (const plat::SecureString& p : io.properties())
    result.push_back(p.c_str());
  return result;
}

// 16 bytes, the only key length accepted: 15 and 17 are refused below.
const std::string kPeerPsk = "0123456789abcdef";

// The connection's pre-shared keys as hex: this end's, the peer's, the peer's RSA hash.
std::vector<std::string> pskHex(const io::Io& io) {
  const crypto::PskParams* psk = io.psk();
  // An Io without PSK parameters gives an empty list.
  if (!psk) return {};
  auto text = [](const plat::MBuf<unsigned char>& b) {
    return std::string(plat::hexEncode(b).c_str());
  };
  return {text(psk->myKey), text(psk->peerKey), text(psk->peerRsaHash)};
}

TEST(RfbOfferCallback, FreshKeyPerOfferBecomesTheConnectionsKeys) {
  auto callback = std::make_unique<RfbOfferCallback>();
  Offer a, b;
  // Without a key source each offer gets its data at once, inside offerCreated.
  callback->offerCreated(&a);
  callback->offerCreated(&b);
  // Without a key source the data goes out at once, and holds the key only.
  ASSERT_EQ(a.data.size(), 1u);
  ASSERT_EQ(b.data.size(), 1u);
  EXPECT_EQ(a.lastMap()->asMap().entries.size(), 1u);
  const std::string psk = a.opaque("any/rfb-psk");
  ASSERT_EQ(psk.size(), 16u);
  // Each offer gets its own random 16-byte key.
  EXPECT_NE(psk, b.opaque("any/rfb-psk"));

  io::testing::FeedIo io(64);
  // An existing property stays, and requiresPsk is appended after it.
  io.addProperty("requiresEnc");
  callback->offerAnswered(&a, &io, span(peerData({{"any/rfb-psk", kPeerPsk}})));
  EXPECT_EQ(properties(io), (std::vector<std::string>{"requiresEnc", "requiresPsk"}));
  // With no key source the peer's RSA hash stays empty.
  EXPECT_EQ(pskHex(io), (std::vector<std::string>{hex(psk), hex(kPeerPsk), ""}));
  EXPECT_TRUE(io.psk()->myKey.secure && io.psk()->peerKey.secure);
  // A hand-over of the connection writes its properties, never its keys.
  rdr::MemOutStream handedOver;
  io.writeProperties(handedOver);
  const std::string written(reinterpret_cast<const char*>(handedOver.data()), handedOver.length());
  // Neither the raw key's first bytes nor its hex form may appear in the written properties.
  EXPECT_EQ(written.find(psk.substr(0, 4)), std::string::npos);
  EXPECT_EQ(written.find(hex(psk).substr(0, 8)), std::string::npos);
  // Removed offers are forgotten: the callback's end tells only those still there.
  callback->offerRemoved(&a);
  callback.reset();
  EXPECT_EQ(a.gone, 0);
  EXPECT_EQ(b.gone, 1);
}

// Peer data that gives the connection no keys: the error, and "requiresPsk" alone.
TEST(RfbOfferCallback, RefusedPeerData) {
  // Needed whenever a key source is given, since the key request is made from the loop.
  io::FdManager manager;  // the key request's timer
  const std::string hash32(32, 'h');
  // The peer key must be 16 opaque bytes, and with a key source the RSA hash must be 32 opaque
  // bytes. Data that cannot be decoded as a map also throws, with its message left unchecked.
  const struct {
    const char* name;
    bool keySource;
    std::string data;
    const char* error;
  } kCases[] = {
      {"no key", false, peerData({}, {{"authParam", "x"}}), "No RFB encryption key provided"},
      {"short key", false, peerData({{"any/rfb-psk", std::string(15, 'k')}}),
       "No RFB encryption key provided"},
      {"long key", false, peerData({{"any/rfb-psk", std::string(17, 'k')}}),
       "No RFB encryption key provided"},
      {"empty key", false, peerData({{"any/rfb-psk", ""}}), "No RFB encryption key provided"},
      {"key as text", false, peerData({}, {{"any/rfb-psk", "0123456789abcdef"}}),
       "No RFB encryption key provided"},
      {"no RSA hash", true, peerData({{"any/rfb-psk", kPeerPsk}}), "No RFB RSA key provided"},
      {"short RSA hash", true,
       peerData({{"any/rfb-psk", kPeerPsk}, {"any/rfb-rsa-sha256", std::string(31, 'h')}}),
       "No RFB RSA key provided"},
      {"long RSA hash", true,
       peerData({{"any/rfb-psk", kPeerPsk}, {"any/rfb-rsa-sha256", hash32 + "h"}}),
       "No RFB RSA key provided"},
      {"not BED", false, "\xff\xff\xff", nullptr},
      {"empty", false, "", nullptr},
      {"not a map", false, encoded(BedString("any/rfb-psk")), nullptr},
  };
  // A key source that never delivers, so the callback keeps waiting for its own key.
  struct NoKey : RfbOfferCallback::KeySource {
    void requestPublicKey(crypto::RsaPublicKeyReady*, int) override {}
    void cancelPublicKey(crypto::RsaPublicKeyReady*) override {}
  } source;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Offer offer;
    RfbOfferCallback callback(c.keySource ? &source : nullptr);
    callback.offerCreated(&offer);
    io::testing::FeedIo io(64);
    try {
      callback.offerAnswered(&offer, &io, span(c.data));
      // Reaching this line means the refused data was taken.
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      if (c.error) {
        EXPECT_STREQ(e.str(), c.error);
      }
    }
    // Every refusal leaves exactly requiresPsk on the Io.
    EXPECT_EQ(properties(io), std::vector<std::string>{"requiresPsk"});
  }
}

// A key source that hands out a small generated key when told to.
class KeySource : public RfbOfferCallback::KeySource {
 public:
  KeySource() {
    // Sets a 512-bit modulus at preference priority for the generation below; the destructor
    // unsets it.
    plat::Configuration::global()->setParameter("RsaModulusBits", "512", plat::kPriorityPreference);
    struct : crypto::RsaPublicKeyReady {
      void publicKeyReady(crypto::RsaPrivateKey*) override {}
    } generated;
    key.generate(&generated, false);
  }
  ~KeySource() override {
    plat::Configuration::global()->get("RsaModulusBits")->unset(plat::kPriorityPreference, false);
  }
  // Remembers the one waiting requester; the callback must ask with flags 0.
  void requestPublicKey(crypto::RsaPublicKeyReady* r, int flags) override {
    EXPECT_EQ(flags, 0);
    ++requests;
    ready = r;
  }
  void cancelPublicKey(crypto::RsaPublicKeyReady* r) override {
    // Clears ready only for the same requester, but counts every cancel.
    if (ready == r) ready = nullptr;
    ++cancels;
  }
  void deliver() {
    // ready is cleared before the call so that a requester can ask again from inside
    // publicKeyReady.
    crypto::RsaPublicKeyReady* r = ready;
    ready = nullptr;
    r->publicKeyReady(&key);
  }
  // SHA-256 of the written public key, the value the callback must send as any/rfb-rsa-sha256.
  std::string hash() {
    rdr::MemOutStream out;
    key.writePublicKey(out);
    crypto::Sha sha(256);
    sha.update(out.data(), out.length());
    plat::MBuf<unsigned char> digest;
    sha.finish(digest);
    return std::string(reinterpret_cast<const char*>(digest.buf), digest.size);
  }

  crypto::RsaPrivateKey key;
  crypto::RsaPublicKeyReady* ready = nullptr;
  int requests = 0;
  int cancels = 0;
};

TEST(RfbOfferCallback, OffersWaitForTheRsaKey) {
  io::FdManager manager;
  KeySource source;
  std::vector<std::string> events;
  Offer a(&events, "a"), b(&events, "b"), removed(&events, "removed");
  // "param" and "sys" are sent as authParam and authSysName.
  auto callback = std::make_unique<RfbOfferCallback>(&source, "param", "sys");
  callback->offerCreated(&a);
  callback->offerCreated(&removed);
  callback->offerCreated(&b);
  // Nothing is requested until the loop runs.
  EXPECT_EQ(source.requests, 0);  // asked from the loop
  ASSERT_TRUE(io::test::runUntil(
      manager, [&] { return source.ready != nullptr; }, 2000));
  callback->offerRemoved(&removed);
  // While the key is pending no offer has received data.
  EXPECT_TRUE(events.empty());
  source.deliver();
  // The later offer first; the removed one gets nothing.
  EXPECT_EQ(events, (std::vector<std::string>{"b data", "a data"}));
  ASSERT_EQ(a.data.size(), 1u);
  BedPtr map = a.lastMap();
  std::vector<std::string> keys;
  for (const BedMap::Entry& e : map->asMap().entries)
    keys.push_back(e.key.c_str());
  // The sent map's keys come in sorted order.
  EXPECT_EQ(keys, (std::vector<std::string>{"any/rfb-psk", "any/rfb-rsa-sha256", "authParam",
                                            "authSysName"}));
  EXPECT_EQ(a.opaque("any/rfb-rsa-sha256"), source.hash());
  EXPECT_STREQ(map->asMap().get("authParam").asString().c_str(), "param");
  EXPECT_STREQ(map->asMap().get("authSysName").asString().c_str(), "sys");

  io::testing::FeedIo io(64);
  const std::string peerHash(32, '\x5a');
  callback->offerAnswered(
      &a, &io,
      span(peerData({{"any/rfb-psk", kPeerPsk}, {"any/rfb-rsa-sha256", peerHash}},
                    {{"authParam", "p2"}, {"authSysName", "s2"}})));
  // The peer's auth texts become "key=value" properties, listed before requiresPsk.
  EXPECT_EQ(properties(io),
            (std::vector<std::string>{"authParam=p2", "authSysName=s2", "requiresPsk"}));
  EXPECT_EQ(pskHex(io),
            (std::vector<std::string>{hex(a.opaque("any/rfb-psk")), hex(kPeerPsk), hex(peerHash)}));

  // A later offer asks again and is served alone.
  Offer late(&events, "late");
  callback->offerCreated(&late);
  // Delivering cleared ready, so the late offer makes a new request.
  ASSERT_TRUE(io::test::runUntil(
      manager, [&] { return source.ready != nullptr; }, 2000));
  events.clear();
  source.deliver();
  EXPECT_EQ(events, std::vector<std::string>{"late data"});

  // Going, it withdraws from the key source and tells the remaining offers, last first.
  events.clear();
  callback.reset();
  // Destruction cancels with the key source once and sends gone to the remaining offers, newest
  // first; the removed offer hears nothing.
  EXPECT_EQ(source.cancels, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"late gone", "b gone", "a gone"}));
  EXPECT_EQ(removed.gone, 0);
}

}  // namespace

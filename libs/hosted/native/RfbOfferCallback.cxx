/*
 * Exchanges keys for each connection through cloud offers. Each offer gets a random pre-shared
 * key, sent to it as application data: a map holding that key and, when a key source exists, the
 * SHA-256 of this side's RSA public key and any auth texts. With a key source, sending waits:
 * offerCreated starts a zero timer, timerFired asks for the key, and publicKeyReady hashes the key
 * and sends to every entry not yet sent. offerAnswered reads the peer's map and sets both keys,
 * the peer's RSA hash and the auth properties on the connection.
 */
#include <hosted/native/RfbOfferCallback.h>

#include <hosted/Bed.h>

#include <crypto/PskParams.h>
#include <crypto/RandomStream.h>
#include <crypto/Sha.h>

#include <io/Io.h>

#include <plat/Assertion.h>

#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace hosted {

namespace {

const char* const kPskKey = "any/rfb-psk";
const char* const kRsaHashKey = "any/rfb-rsa-sha256";
const char* const kAuthParamKey = "authParam";
const char* const kAuthSysNameKey = "authSysName";

BedPtr secureOpaque(const unsigned char* data, int length) {
  return BedPtr(new BedOpaque(data, length));
}

// The opaque value under key when it has exactly length bytes, else null. The bytes are wiped
// when the map goes.
const BedOpaque* opaqueOfLength(const BedMap& map, const char* key, int length) {
  BedValue* found = map.getOptional(key);
  if (!found) return nullptr;
  BedOpaque* value;
  try {
    value = &found->asOpaque();
  } catch (BedBadType&) {
    return nullptr;
  }
  // A wrong type or a wrong length counts as absent, so the caller's single throw covers both
  // cases.
  return value->bytes.size == length ? value : nullptr;
}

// The text under key, or null when absent.
const char* optionalString(const BedMap& map, const char* key) {
  BedValue* value = map.getOptional(key);
  return value ? value->asString().c_str() : nullptr;
}

}  // namespace

RfbOfferCallback::RfbOfferCallback(KeySource* keySource, const char* authParam,
                                   const char* authSysName)
    : keySource_(keySource), authParam_(authParam), authSysName_(authSysName) {}

RfbOfferCallback::~RfbOfferCallback() {
  owner_.check("RfbOfferCallback");
  // A key request that is still outstanding is withdrawn before the entries go.
  if (keySource_) keySource_->cancelPublicKey(this);
  pending_.clear();
  // conns_ is emptied before any offer is told that this callback is gone.
  std::vector<EntryPtr> conns = std::move(conns_);
  while (!conns.empty()) {
    conns.back()->offer->offerCallbackGone();
    conns.pop_back();
  }
  keyTimer_.stop();
}

void RfbOfferCallback::offerCreated(HostedAppDataCallback* offer) {
  owner_.check("RfbOfferCallback");
  EntryPtr entry(new Entry{offer, {}});
  // kPskSize fresh random bytes for each offer.
  entry->psk.resize(kPskSize);
  {
    crypto::RandomStream random;
    random.readBytes(entry->psk.buf, kPskSize);
  }
  conns_.push_back(entry);
  if (keySource_) {
    // With a key source the data waits for the public key; the request is made from the timer
    // rather than inside this call.
    keyTimer_.start(0);
    return;
  }
  entry->sent = true;
  plat::MBuf<unsigned char> data = applicationData(*entry);
  offer->applicationData(rdr::Span{data.size, data.buf});
}

void RfbOfferCallback::offerAnswered(HostedAppDataCallback* offer, io::Io* connection,
                                     rdr::Span peerData) {
  owner_.check("RfbOfferCallback");
  auto i = std::find_if(conns_.begin(), conns_.end(),
                        [&](const EntryPtr& e) { return e->offer == offer; });
  // An offer must be known and not yet answered; io is set only at the end of a successful answer.
  PLAT_ASSERT(i != conns_.end() && !(*i)->io);
  EntryPtr entry = *i;
  // Added before the peer data is parsed, so the property remains even when a throw follows.
  connection->addProperty("requiresPsk");

  BedReader reader(peerData.data, peerData.length);
  BedPtr value = reader.read();
  const BedMap& map = value->asMap();
  const BedOpaque* peerPsk = opaqueOfLength(map, kPskKey, kPskSize);
  if (!peerPsk) throw plat::Exception("No RFB encryption key provided");
  const BedOpaque* peerRsaHash = nullptr;
  // The peer's RSA hash is demanded only when this side sends one of its own.
  if (keySource_) {
    peerRsaHash = opaqueOfLength(map, kRsaHashKey, kRsaHashSize);
    if (!peerRsaHash) throw plat::Exception("No RFB RSA key provided");
  }
  const char* authParam = optionalString(map, kAuthParamKey);
  const char* authSysName = optionalString(map, kAuthSysNameKey);

  auto psk = std::make_shared<crypto::PskParams>();
  psk->myKey = entry->psk;
  psk->peerKey = peerPsk->bytes;
  if (peerRsaHash) psk->peerRsaHash = peerRsaHash->bytes;
  // Auth texts become properties of the form name=text on a copy, which then replaces the
  // connection's set.
  io::PropertySet properties = connection->properties();
  if (authParam)
    properties.insert(plat::SecureString((std::string("authParam=") + authParam).c_str()));
  if (authSysName)
    properties.insert(plat::SecureString((std::string("authSysName=") + authSysName).c_str()));
  connection->properties() = std::move(properties);
  connection->setPsk(std::move(psk));
  entry->io = connection;
}

void RfbOfferCallback::offerRemoved(HostedAppDataCallback* offer) {
  owner_.check("RfbOfferCallback");
  auto matches = [&](const EntryPtr& e) { return e->offer == offer; };
  // Removing the entry from pending_ too keeps publicKeyReady from telling an offer that has gone.
  std::erase_if(conns_, matches);
  std::erase_if(pending_, matches);
}

bool RfbOfferCallback::timerFired(plat::Timer*) {
  keySource_->requestPublicKey(this, 0);
  return false;
}

void RfbOfferCallback::publicKeyReady(crypto::RsaPrivateKey* key) {
  owner_.check("RfbOfferCallback");
  rdr::MemOutStream publicKey;
  key->writePublicKey(publicKey);
  crypto::Sha sha(256);
  sha.update(publicKey.data(), publicKey.length());
  // applicationData puts rsaHash_ into the data of every offer told after this point.
  sha.finish(rsaHash_);

  // Every unsent entry is marked and queued before any offer is told.
  for (const EntryPtr& entry : conns_) {
    if (entry->sent) continue;
    pending_.push_back(entry);
    entry->sent = true;
  }
  // An offer may go while an earlier one is told; it is then no longer pending.
  while (!pending_.empty()) {
    EntryPtr entry = std::move(pending_.back());
    pending_.pop_back();
    plat::MBuf<unsigned char> data = applicationData(*entry);
    entry->offer->applicationData(rdr::Span{data.size, data.buf});
  }
}

plat::MBuf<unsigned char> RfbOfferCallback::applicationData(const Entry& entry) const {
  BedMap map;
  map.set(kPskKey, secureOpaque(entry.psk.buf, entry.psk.size));
  // Auth texts are sent only with a key source, and their lengths enlarge the stream's first
  // block; texts of 10 and 5 bytes give 271.
  int textLength = 0;
  if (keySource_) {
    map.set(kRsaHashKey, secureOpaque(rsaHash_.buf, rsaHash_.size));
    if (!authParam_.isNull()) {
      map.setString(kAuthParamKey, authParam_.c_str());
      textLength += static_cast<int>(strlen(authParam_.c_str()));
    }
    if (!authSysName_.isNull()) {
      map.setString(kAuthSysNameKey, authSysName_.c_str());
      textLength += static_cast<int>(strlen(authSysName_.c_str()));
    }
  }
  // Sized so that the stream never moves the key to a new block and frees the old unwiped.
  rdr::MemOutStream out(256 + textLength);
  BedWriter writer(out);
  map.write(writer);
  plat::SecretBytes data;
  out.moveToBuffer(data);
  return data;
}

}  // namespace hosted

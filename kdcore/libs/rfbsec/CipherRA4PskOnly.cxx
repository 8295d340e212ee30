/*
 * Implements the server side of the PSK-only suites. setCookies sends the server's ephemeral
 * public value, then fetches and checks the PSK pair. processSecExchange reads the client's value,
 * mixes the shared secret with both PSKs into the core's secret and sends the final step and
 * digest. checkPsk also serves the factory's usability test.
 */
#include <rfbsec/CipherRA4PskOnly.h>

#include <rfb/MsgWriter.h>
#include <rfb/Proto.h>
#include <rfb/SConnection.h>

#include <crypto/Sha.h>
#include <plat/BinToHex.h>
#include <plat/Exception.h>
#include <plat/String.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstring>

namespace rfbsec {

namespace {

// Appends a 2-byte big-endian length, then the bytes; a 20-byte key gives 00 14 followed by the
// key.
void appendWithLength(plat::MBuf<unsigned char>& to, const plat::MBuf<unsigned char>& bytes) {
  plat::SecretBytes grown;
  grown.resize(to.size + 2 + bytes.size);
  if (to.size) memcpy(grown.buf, to.buf, to.size);
  grown.buf[to.size] = static_cast<unsigned char>(bytes.size >> 8);
  grown.buf[to.size + 1] = static_cast<unsigned char>(bytes.size);
  if (bytes.size) memcpy(grown.buf + to.size + 2, bytes.buf, bytes.size);
  to = std::move(grown);
}

int curveOf(std::uint32_t suite) {
  return rfb::cipherSuiteUsesCurve448(suite) ? crypto::EcKey::Curve448 : crypto::EcKey::Curve25519;
}

}  // namespace

// The server key is this end's own key and the client key the peer's. The hash is SHA-256 over the
// length-framed client key then server key. Only hints named pskhash-sha256 are checked: with no
// such hint the pair passes, and each one present must match exactly.
PskPair checkPsk(std::uint32_t suite, const rfb::PskHints& hints, const crypto::PskParams* psk) {
  // Keys of the PSK-only suites alone: with an RSA hash they belong to another suite.
  if (!psk || !psk->myKey.size || !psk->peerKey.size || psk->peerRsaHash.size)
    throw plat::Exception("PSK not available for connection");
  PskPair pair;
  pair.server = psk->myKey;
  pair.client = psk->peerKey;
  plat::SecretBytes framed;
  appendWithLength(framed, pair.client);
  appendWithLength(framed, pair.server);
  crypto::Sha sha(256);
  sha.update(framed.buf, framed.size);
  unsigned char h[32];
  sha.finish(h, sizeof h);
  for (const rfb::PskHint& hint : rfb::pskHintsForSuite(hints, suite)) {
    if (!(hint.name == "pskhash-sha256")) continue;
    if (hint.value.size != static_cast<int>(sizeof h) ||
        !plat::constTimeEqual(hint.value.buf, h, sizeof h))
      throw plat::Exception("Client hinted at wrong PSK");
  }
  return pair;
}

SCipherRA4PskOnly::SCipherRA4PskOnly(std::uint32_t suite, rfb::SConnection* conn)
    : rfb::SCipher(suite, conn), key_(curveOf(suite)), aes_(suite, conn, true) {}

SCipherRA4PskOnly::~SCipherRA4PskOnly() = default;

// The public value goes out before the PSK check, so a missing or short PSK throws after it was
// sent. The 16-byte minimum is checked here, not in isUsable.
void SCipherRA4PskOnly::setCookies(const Cookie& client, const Cookie& server,
                                   const rfb::PskHints& hints, rdr::Span transcript) {
  rfb::SCipher::setCookies(client, server, hints, transcript);
  key_.generate();
  rdr::OutStream& os = writer().startMsg(msgTypeSecExchange);
  key_.writePublicKey(os);
  writer().endMsg(true);
  psk_ = checkPsk(number(), hints, conn_->ioPsk());
  if (psk_.client.size < minPskLen || psk_.server.size < minPskLen)
    throw plat::Exception("PSK too short");
}

// done_ rejects a second exchange. The transcript gets the client's wire value then the server's.
// The secret is length-framed z, client PSK and server PSK, and the PSKs and private key are
// dropped once used; the server value is rewritten to memory before key_ is cleared.
bool SCipherRA4PskOnly::processSecExchange(rdr::InStream& is) {
  if (done_) throw plat::ProtocolError("unexpected message");
  crypto::EcKey peer(key_.curve());
  plat::SecretBytes exchange;
  peer.readPublicKey(is, &exchange);  // "Bad length", "Error reading public value"
  plat::SecretBytes z;
  key_.computeSharedSecret(z, peer);
  rdr::MemOutStream own;
  key_.writePublicKey(own);
  key_.clear();
  plat::MBuf<unsigned char> serverWire;
  serverWire.assign(own.length(), own.data());
  plat::SecretBytes values;
  values.resize(exchange.size + serverWire.size);
  memcpy(values.buf, exchange.buf, exchange.size);
  memcpy(values.buf + exchange.size, serverWire.buf, serverWire.size);

  plat::MBuf<unsigned char> ikm;
  appendWithLength(ikm, z);
  appendWithLength(ikm, psk_.client);
  appendWithLength(ikm, psk_.server);
  psk_ = PskPair();
  done_ = true;
  core_.establish({ikm.size, ikm.buf}, {values.size, values.buf});
  ikm.clear();
  values.clear();
  core_.sendFinal({});
  conn_->sproto()->keyExchangeComplete();
  return true;
}

// The core is read and written first, and aes_ reads with the restored core at hand, so both
// methods must keep this order.
void SCipherRA4PskOnly::stateIn(rdr::InStream& is) {
  core_.stateIn(is);
  aes_.stateIn(is, core_);
}

void SCipherRA4PskOnly::stateOut(rdr::OutStream& os) const {
  core_.stateOut(os);
  aes_.stateOut(os);
}

// The base takes the 128- and 256-bit suites; the 448 suite is registered on the same factory
// here.
SCipherRA4PskOnlyFactory::SCipherRA4PskOnlyFactory(SCipherFactoryMgr* mgr)
    : SCipherFactory(mgr, suite128, suite256) {
  mgr_->registerFactory(suite448, this);
}

std::unique_ptr<rfb::SCipher> SCipherRA4PskOnlyFactory::create(std::uint32_t suite,
                                                               rfb::SConnection* conn) {
  return std::make_unique<SCipherRA4PskOnly>(suite, conn);
}

// Any exception from checkPsk means the suite is unusable for this connection.
bool SCipherRA4PskOnlyFactory::isUsable(std::uint32_t suite, const rfb::PskHints& hints,
                                        rfb::SConnection* conn) {
  try {
    checkPsk(suite, hints, conn->ioPsk());
    return true;
  } catch (plat::Exception&) {
    return false;
  }
}

}  // namespace rfbsec

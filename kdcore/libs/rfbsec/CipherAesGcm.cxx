/*
 * Puts AES-GCM record streams on a connection. The constructor captures the transport streams and
 * the plain datagram channel. The first key switch in each direction replaces the connection's
 * stream with a record stream over the captured transport, and later switches rekey it. Each key
 * is followed by a 12-byte nonce taken from the cipher core. When a datagram channel exists, each
 * switch also keys that direction of one shared AES-GCM datagram wrapper, which is given to the
 * connection once both directions have keys. `stateOut` and `stateIn` carry both streams' states
 * so the streams can be rebuilt from them.
 */
#include <rfbsec/CipherAesGcm.h>

#include <rfb/Connection.h>
#include <rfbsec/cipherSuites.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

namespace rfbsec {

CipherAesGcmBase::CipherAesGcmBase(rfb::Connection* conn, bool isServer)
    : conn_(conn),
      isServer_(isServer),
      transportIn_(conn->inStream),
      transportOut_(conn->outStream),
      plainDgram_(conn->rtpDgram) {}

CipherAesGcmBase::~CipherAesGcmBase() = default;

void CipherAesGcmBase::streamResumed(crypto::TaggedInStream*) {
  conn_->suspendMsgs(false);
}

CipherAesGcm::CipherAesGcm(std::uint32_t suite, rfb::Connection* conn, bool isServer)
    : CipherAesGcmBase(conn, isServer),
      keyLen_(rfb::cipherSuiteEncKeyBits(suite) > 128 ? 32 : 16) {}

void CipherAesGcm::attachInStream() {
  ais_ = std::make_unique<crypto::AesGcmInStream>(transportIn_, inBufSize, this);
  conn_->inStream = ais_.get();
  conn_->inStreamAttached();
}

void CipherAesGcm::attachOutStream() {
  aos_ = std::make_unique<crypto::AesGcmOutStream>(transportOut_, outBufSize);
  conn_->outStream = aos_.get();
  conn_->outStreamAttached();
}

void CipherAesGcm::switchIncomingKeys(const rfb::CipherCore& core) {
  // Bytes still unread under the old key would otherwise be decrypted with the new one.
  if (ais_ && ais_->dataRemaining()) throw plat::ProtocolError("AES-GCM-tagged data remaining");
  if (!ais_) attachInStream();
  plat::MBuf<unsigned char> keys =
      core.keyingMaterial(keyLen_ + nonceLen, rfb::CipherCore::Incoming, rfb::CipherCore::Stream);
  // The keying material is laid out as the key first, then the nonce.
  ais_->setKey({keyLen_, keys.buf}, keys.buf + keyLen_);
  if (plainDgram_) dgramStep(core, rfb::CipherCore::Incoming);
}

void CipherAesGcm::switchOutgoingKeys(const rfb::CipherCore& core) {
  // Pending output is closed as a record under the old key before the new key applies.
  if (aos_)
    aos_->flushRecord();
  else
    attachOutStream();
  plat::MBuf<unsigned char> keys =
      core.keyingMaterial(keyLen_ + nonceLen, rfb::CipherCore::Outgoing, rfb::CipherCore::Stream);
  aos_->setKey({keyLen_, keys.buf}, keys.buf + keyLen_);
  if (plainDgram_) dgramStep(core, rfb::CipherCore::Outgoing);
}

void CipherAesGcm::setDgramKeys(const rfb::CipherCore& core, rfb::CipherCore::Direction direction) {
  plat::MBuf<unsigned char> keys =
      core.keyingMaterial(keyLen_ + nonceLen, direction, rfb::CipherCore::Dgram);
  dgram_->setKey({keyLen_, keys.buf}, keys.buf + keyLen_,
                 direction == rfb::CipherCore::Incoming ? crypto::AesGcmDgram::DIR_IN
                                                        : crypto::AesGcmDgram::DIR_OUT);
}

void CipherAesGcm::dgramStep(const rfb::CipherCore& core, rfb::CipherCore::Direction direction) {
  // Once both directions were already keyed, a switch only rekeys in place and does not publish
  // again.
  const bool hadBoth = dgram_ && dgram_->hasKey(crypto::AesGcmDgram::DIR_IN) &&
                       dgram_->hasKey(crypto::AesGcmDgram::DIR_OUT);
  if (!dgram_) dgram_ = plat::SharedPtr<crypto::AesGcmDgram>(new crypto::AesGcmDgram(plainDgram_));
  setDgramKeys(core, direction);
  if (hadBoth) return;
  if (dgram_->hasKey(crypto::AesGcmDgram::DIR_IN) && dgram_->hasKey(crypto::AesGcmDgram::DIR_OUT)) {
    conn_->rtpDgram = dgram_;
    conn_->dgramSwitchAvailable();
  }
}

void CipherAesGcm::stateOut(rdr::OutStream& os) const {
  PLAT_ASSERT_MSG(ais_ && aos_, "ais && aos");
  ais_->serializeOut(os);
  aos_->serializeOut(os);
}

void CipherAesGcm::stateIn(rdr::InStream& is, const rfb::CipherCore& core) {
  // The streams are created and filled in the same order `stateOut` wrote them, incoming first.
  // The datagram wrapper gets both directions' keys at once from the core.
  attachInStream();
  ais_->serializeIn(is);
  attachOutStream();
  aos_->serializeIn(is);
  if (plainDgram_) {
    dgram_ = plat::SharedPtr<crypto::AesGcmDgram>(new crypto::AesGcmDgram(plainDgram_));
    setDgramKeys(core, rfb::CipherCore::Incoming);
    setDgramKeys(core, rfb::CipherCore::Outgoing);
    conn_->rtpDgram = dgram_;
    conn_->dgramSwitchAvailable();
  }
}

}  // namespace rfbsec

#include <crypto/AesGcmInStream.h>

#include <rdr/OutStream.h>

#include <plat/Exception.h>
#include <plat/String.h>

#include <cstring>

namespace crypto {

AesGcmInStream::AesGcmInStream(rdr::InStream* in, int bufSize, Callback* callback)
    : TaggedInStream(in, Gcm::kTagLen, bufSize, callback) {}

AesGcmInStream::~AesGcmInStream() {
  plat::secureZero(nonce, sizeof(nonce));
}

void AesGcmInStream::setKey(rdr::Span key, const uint8_t* newNonce) {
  PLAT_ASSERT(!inMsg);
  gcm.setKey(key);
  memcpy(nonce, newNonce, sizeof(nonce));
}

void AesGcmInStream::startRecord(const uint8_t* header, int len) {
  gcm.start(false, nonce, rdr::Span{len, header});
  Gcm::incrementNonce(nonce);
}

void AesGcmInStream::processData(const uint8_t* p, int n) {
  // Whole blocks while the body is incomplete, so that every byte is decrypted exactly once
  // and only the last call of a record is a partial block.
  int from = processedLen;
  int to = remaining == 0 ? pendingLen : pendingLen & ~(Gcm::kBlockLen - 1);
  PLAT_ASSERT(p + n == pendingBuf.buf + pendingLen && from <= to);
  gcm.update(pendingBuf.buf + from, to - from, buf.buf + (end - buf.buf) + processedLen);
  processedLen = to;
}

bool AesGcmInStream::checkTag(const uint8_t* tag) {
  uint8_t computed[Gcm::kTagLen];
  gcm.finish(computed, sizeof(computed));
  bool authentic = plat::constTimeEqual(computed, tag, sizeof(computed));
  plat::secureZero(computed, sizeof(computed));
  if (!authentic) throw plat::Exception("AES authentication failure");
  return true;
}

void AesGcmInStream::serializeOut(rdr::OutStream& out) {
  TaggedInStream::serializeOut(out);
  out.writeBytes(nonce, sizeof(nonce));
  gcm.serializeOut(out);
}

bool AesGcmInStream::consistentProgress(int remainingBody, int processed, int pending) const {
  // Decryption keeps pace with arrival in whole blocks until the body is complete.
  return processed == (remainingBody == 0 ? pending : pending & ~(Gcm::kBlockLen - 1));
}

void AesGcmInStream::serializeIn(rdr::InStream& in) {
  TaggedInStream::serializeIn(in);
  in.readBytes(nonce, sizeof(nonce));
  gcm.serializeIn(in);
}

}  // namespace crypto

/*
 * Seals and opens datagrams for TaggedDgram with AES-GCM, keeping one Gcm context and nonce for
 * each direction. seal streams the payload pieces through the outgoing context and steps the
 * outgoing nonce after each datagram. open builds each incoming nonce from the base nonce and that
 * datagram's sequence number, so incoming datagrams need not arrive in order. A direction must be
 * keyed with setKey before it is used.
 */
#include <crypto/AesGcmDgram.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <algorithm>
#include <cstring>

namespace crypto {

// The two directions' contexts and the carry block that gathers payload pieces into whole
// blocks while sealing.
struct AesGcmDgram::Contexts {
  Gcm gcm[2];
  uint8_t carry[Gcm::kBlockLen];
  int carryLen = 0;

  ~Contexts() { plat::secureZero(carry, sizeof(carry)); }
};

AesGcmDgram::AesGcmDgram(plat::SharedPtr<io::Dgram> inner)
    : TaggedDgram(std::move(inner), Gcm::kTagLen), contexts(new Contexts) {}

AesGcmDgram::~AesGcmDgram() {
  plat::secureZero(nonce, sizeof(nonce));
}

void AesGcmDgram::setKey(rdr::Span key, const uint8_t* newNonce, int direction) {
  PLAT_ASSERT(direction == DIR_OUT || direction == DIR_IN);
  // The outgoing nonce starts at the base plus the current sequence number, and seal then steps it
  // once per datagram.
  if (direction == DIR_OUT)
    Gcm::addToNonce(newNonce, sendSeq, nonce[DIR_OUT]);
  else
    memcpy(nonce[DIR_IN], newNonce, Gcm::kNonceLen);
  contexts->gcm[direction].setKey(key);
  keySet[direction] = true;
}

void AesGcmDgram::seal(const io::PacketBufs& bufs, rdr::Span header, uint8_t* out, uint8_t* tag) {
  PLAT_ASSERT(keySet[DIR_OUT]);
  Gcm& gcm = contexts->gcm[DIR_OUT];
  uint8_t* carry = contexts->carry;
  int& carryLen = contexts->carryLen;
  carryLen = 0;
  gcm.start(true, nonce[DIR_OUT], header);
  // The library takes whole blocks until the last call, so pieces are fed in block multiples
  // and what does not complete a block waits in the carry block.
  for (int i = 0; i < bufs.count; ++i) {
    const uint8_t* p = bufs.bufs[i].data;
    int len = bufs.bufs[i].length;
    if (carryLen > 0) {
      // With 16-byte blocks and pieces of 10 and 20 bytes, the first piece leaves 10 bytes in
      // carry. The second tops carry up with 6 bytes, encrypts that block, and leaves its last 14
      // bytes for the final call, giving 30 bytes out in all.
      int take = std::min(len, Gcm::kBlockLen - carryLen);
      memcpy(carry + carryLen, p, take);
      carryLen += take;
      p += take;
      len -= take;
      if (carryLen < Gcm::kBlockLen) continue;
      gcm.update(carry, Gcm::kBlockLen, out);
      out += Gcm::kBlockLen;
      carryLen = 0;
    }
    // Rounds len down to whole blocks, which needs kBlockLen to be a power of two.
    int whole = len & ~(Gcm::kBlockLen - 1);
    gcm.update(p, whole, out);
    out += whole;
    p += whole;
    len -= whole;
    const int excessBytes = carryLen;
    PLAT_ASSERT(excessBytes == 0 && len < 16);
    memcpy(carry, p, len);
    carryLen = len;
  }
  gcm.update(carry, carryLen, out);
  gcm.finish(tag, Gcm::kTagLen);
  plat::secureZero(carry, Gcm::kBlockLen);
  carryLen = 0;
  Gcm::incrementNonce(nonce[DIR_OUT]);
}

bool AesGcmDgram::open(rdr::Span body, rdr::Span header, uint8_t* out, rdr::Span tag,
                       uint64_t seq) {
  PLAT_ASSERT(keySet[DIR_IN]);
  uint8_t seqNonce[Gcm::kNonceLen];
  Gcm::addToNonce(nonce[DIR_IN], seq, seqNonce);
  uint8_t expected[Gcm::kTagLen];
  // out is written before the tag is compared, so its bytes mean something only when true is
  // returned.
  contexts->gcm[DIR_IN].cryptAndTag(false, seqNonce, header, body.data, body.length, out, expected,
                                    Gcm::kTagLen);
  bool authentic =
      tag.length == Gcm::kTagLen && plat::constTimeEqual(expected, tag.data, Gcm::kTagLen);
  plat::secureZero(expected, sizeof(expected));
  return authentic;
}

}  // namespace crypto

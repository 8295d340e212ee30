// AES-GCM over mbed TLS: one owned context with the operations the sealed streams and datagrams
// need, its state transfer, and the 96-bit little-endian nonce arithmetic they share.

#pragma once

#include <rdr/Serializable.h>
#include <rdr/Span.h>

#include <cstdint>

struct mbedtls_gcm_context;

namespace crypto {

class Gcm : public rdr::Serializable {
 public:
  static constexpr int kNonceLen = 12;
  static constexpr int kTagLen = 16;
  static constexpr int kBlockLen = 16;

  Gcm();
  ~Gcm() override;
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;

  // An AES-128 or AES-256 key; any other length is a fatal assertion.
  void setKey(rdr::Span key);

  // One operation in pieces: start, update (whole blocks, except for the last call), finish.
  void start(bool encrypt, const uint8_t* nonce, rdr::Span additional);
  void update(const uint8_t* in, int len, uint8_t* out);
  void finish(uint8_t* tag, int tagLen);
  // One operation in one call; in and out may be the same bytes.
  void cryptAndTag(bool encrypt, const uint8_t* nonce, rdr::Span additional, const uint8_t* in,
                   int len, uint8_t* out, uint8_t* tag, int tagLen);

  // The library's cipher context (with its AES round keys) and the rest of the GCM context.
  // Read back only by processes of the same build; serializeIn validates what it reads and
  // leaves the context unchanged when it throws.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

  // The nonce as a 96-bit little-endian counter: all-0xff wraps to all-zero.
  static void incrementNonce(uint8_t* nonce);
  // out = base + n, 96-bit little-endian.
  static void addToNonce(const uint8_t* base, uint64_t n, uint8_t* out);

 private:
  mbedtls_gcm_context* ctx;
};

}  // namespace crypto

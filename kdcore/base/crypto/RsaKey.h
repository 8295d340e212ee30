// RSA keys over mbed TLS: the system's wire forms of public and private keys, signatures
// (RSASSA-PSS, RSASSA-PKCS1-v1_5), encryption (RSAES-OAEP, RSAES-PKCS1-v1_5), PEM parsing, and
// key generation in short slices on the event loop.
//
// Wire forms (big-endian; B = (bits + 7) / 8, H = ((bits + 1) / 2 + 7) / 8):
//   public key:  U32 bits, modulus in B bytes, exponent in B bytes (or, variable form, U16 n and
//                n bytes); an absent key is U32 0xFFFFFFFF alone
//   private key: the public key (fixed form), d in B bytes, then p, q, dp, dq, qinv in H bytes
//   signature or ciphertext block: U16 B, then B bytes
//
// The readers work over non-blocking streams: they answer false while bytes are missing and
// pick up where they stopped on the next call.

#pragma once

#include <plat/DString.h>
#include <plat/MBuf.h>
#include <plat/TimerManager.h>
#include <rdr/ByteReader.h>
#include <rdr/Span.h>

#include <cstdint>
#include <memory>
#include <vector>

struct mbedtls_mpi;
struct mbedtls_rsa_context;

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class RsaKey {
 public:
  static constexpr int kMinBits = 512;
  static constexpr int kMaxBits = 8192;
  static constexpr uint32_t kAbsent = 0xFFFFFFFF;

  RsaKey();
  // Copies use the library's context copy ("mbedtls_rsa_copy" on failure).
  RsaKey(const RsaKey& other);
  RsaKey& operator=(const RsaKey& other);
  ~RsaKey();

  // Empty again, and any read in progress forgotten.
  void clear();
  // Bit length of the modulus; 0 for an empty key.
  int bits() const;
  int bytes() const { return (bits() + 7) / 8; }
  // "RSA key with %d bits".
  plat::DString describe() const;
  // Same modulus and public exponent.
  bool equals(const RsaKey& other) const;

  // True once the whole key (or the absent form, which leaves the key empty) has arrived;
  // false while bytes are missing. Announced sizes outside 512..8192 bits throw "Unsupported
  // RSA key length".
  bool readPublicKey(rdr::InStream& in, bool variableExponent = false);
  // The absent form for an empty key.
  void writePublicKey(rdr::OutStream& out, bool variableExponent = false) const;

  // One public key in PEM ("RSA PUBLIC KEY" or "PUBLIC KEY") or DER. A negative len takes the
  // text up to and including its NUL; DER, which holds zero bytes, needs its length.
  void setFromPem(const char* text, int len = -1);
  // Every RSA public key among the PEM blocks of text; other and broken blocks are skipped.
  static std::vector<RsaKey> parseAllPem(const char* text);
  // The PKCS#1 RSAPublicKey structure (SEQUENCE of modulus and exponent).
  plat::MBuf<unsigned char> toDer() const;

  // Verifications return true or throw ("RSA verify error"). PSS takes SHA-256 or SHA-512 with
  // MGF1 on the same hash and a salt as long as the hash, or of any length with anySaltLength;
  // PKCS#1 v1.5 takes SHA-1 too.
  bool verifyPss(rdr::Span signature, rdr::Span message, int digestBits, bool anySaltLength);
  bool verifyPkcs1v15(rdr::Span signature, rdr::Span message, int digestBits);
  // Read a signature block first; false while it is incomplete.
  bool readVerifyPss(rdr::InStream& in, rdr::Span message, int digestBits, bool anySaltLength);
  bool readVerifyPkcs1v15(rdr::InStream& in, rdr::Span message, int digestBits);

  // Write a ciphertext block. OAEP uses the hash (256 or 512) for OAEP and MGF1, empty label.
  void encryptOaep(rdr::OutStream& out, rdr::Span data, int digestBits);
  void encryptPkcs1v15(rdr::OutStream& out, rdr::Span data);

 protected:
  bool verify(rdr::Span signature, rdr::Span message, int digestBits, bool pss, bool anySaltLength);

  // The public part of a key form: header, modulus and exponent. True when complete; readBits
  // then holds the announced size, or kAbsent.
  bool readPublicPart(rdr::InStream& in, bool variableExponent);
  // A signature or ciphertext block of B bytes into reader; {0, null} while incomplete.
  rdr::Span readBlock(rdr::InStream& in);
  static void writeBlock(rdr::OutStream& out, const plat::MBuf<unsigned char>& block);
  // Refuses (as the operation's error) a context whose length is not the modulus's.
  void checkLength(const char* operation) const;

  mbedtls_rsa_context* impl;
  uint32_t readBits = 0;  // announced size while a key is being read, else 0
  rdr::ByteReader reader;
};

class RsaPrivateKey;

// Told when a key generation has finished.
class RsaPublicKeyReady {
 public:
  virtual ~RsaPublicKeyReady() = default;
  virtual void publicKeyReady(RsaPrivateKey* key) = 0;
};

class RsaPrivateKey : public plat::Timer::Callback, public RsaKey {
 public:
  RsaPrivateKey();
  // Copies the key, not a generation in progress.
  RsaPrivateKey(const RsaPrivateKey& other);
  RsaPrivateKey& operator=(const RsaPrivateKey& other);
  ~RsaPrivateKey() override;

  // The private key form, a piece at a time; no consistency check of the numbers.
  bool readPrivateKey(rdr::InStream& in);
  void writePrivateKey(rdr::OutStream& out) const;

  // Read a ciphertext block and decrypt it into out; false while the block is incomplete.
  bool decryptOaep(rdr::InStream& in, plat::SecretBytes& out, int digestBits);
  // With expectedLen not negative, a plaintext of another length or a padding failure gives
  // expectedLen random bytes instead of an error, so that a peer learns nothing from it.
  bool decryptPkcs1v15(rdr::InStream& in, plat::SecretBytes& out, int expectedLen);

  // Write a signature block. The PSS salt is as long as the library's signing call makes it.
  void signPss(rdr::OutStream& out, rdr::Span message, int digestBits);
  void signPkcs1v15(rdr::OutStream& out, rdr::Span message, int digestBits);

  // The library's consistency check of the private key ("RSA key invalid").
  void check() const;

  // Generates a key of "RsaModulusBits" bits with exponent 65537, then calls cb. With onLoop the
  // work runs from a timer in slices of about 10 ms; otherwise it completes before returning.
  void generate(RsaPublicKeyReady* cb, bool onLoop);
  bool isGenerating() const { return generateCb != nullptr; }

  bool timerFired(plat::Timer* timer) override;

 private:
  struct PrimeSearch;

  void sign(rdr::OutStream& out, rdr::Span message, int digestBits, bool pss);
  // One slice: true when generation has finished and the callback has been called.
  bool runStep();
  // Generation work until the key is complete (true) or the deadline, in ticks of
  // plat::monotonicNow, has passed (false; the work done so far is kept).
  bool generateStep(int nbits, int64_t deadline);
  void endGeneration();
  bool readSecret(rdr::InStream& in, mbedtls_mpi& value, int len);

  int generateBits = 0;
  plat::Timer timer;
  RsaPublicKeyReady* generateCb = nullptr;
  std::unique_ptr<PrimeSearch> search;
  // Holds private numbers that arrive in pieces; wiped after each.
  plat::SecretBytes secretBuf;
};

}  // namespace crypto

// The key-management engine that every cipher of protocol version 5 and later embeds: masters
// per direction derived from the key exchange, keying material for the record ciphers, a digest
// proving each direction's keys, and key refreshes and renegotiations through control message
// 22. Runs on the thread of its connection's loop.

#pragma once

#include <plat/MBuf.h>
#include <rdr/Span.h>

#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class MsgWriter;

// The owner's interface of a cipher core.
class CipherCoreCallback {
 public:
  // The control message after which this end encrypts with new keys has just been written;
  // finish the current record with the old keys and switch.
  virtual void outgoingKeysChanged() {}
  // The peer announced a key refresh at level.
  virtual void incomingLevelChanged(int level) = 0;
  virtual MsgWriter& writer() = 0;
  virtual void digestVerified(rdr::Span digest) {}
  virtual ~CipherCoreCallback() = default;
};

class CipherCore {
 public:
  static constexpr int msgType = 22;
  static constexpr int cookieLen = 32;
  static constexpr int masterLen = 48;
  static constexpr int digestLen = 32;
  static constexpr int sessionIdLen = 32;
  static constexpr int stateLen = 236;

  enum RekeyState { IDLE = 0, SENT_NONCE = 1, SENT_NF2_OR_LF = 2 };
  enum Direction { Incoming, Outgoing };
  enum KeyUse { Stream, Dgram };

  CipherCore(std::uint32_t suite, bool isServer, CipherCoreCallback* callback);
  ~CipherCore();
  CipherCore(const CipherCore&) = delete;
  CipherCore& operator=(const CipherCore&) = delete;

  void setCookies(const std::uint8_t (&own)[cookieLen], const std::uint8_t (&peer)[cookieLen],
                  rdr::Span transcript);
  // sharedSecret from the key exchange; exchangeValues are appended to the transcript.
  void establish(rdr::Span sharedSecret, rdr::Span exchangeValues);
  // Sends the final step (with nonce unless it is empty), switches the outgoing keys and sends
  // the digest under them.
  void sendFinal(rdr::Span nonce);
  void initiateRenegotiation();
  // One control message of subtype 0 or 1 (the type is read already); true for a level message.
  bool processKeyMessage(rdr::InStream& is);
  // A subtype-2 message; throws when the digest does not match.
  void verifyDigest(rdr::InStream& is, rdr::Span peerIdentity);
  plat::MBuf<unsigned char> keyingMaterial(int length, Direction direction, KeyUse use) const;

  bool inKeyNegotiation() const { return rekeyState_ != IDLE; }
  bool digestExpected() const { return digestExpected_; }
  bool initialCookies() const { return initialCookies_; }
  int rekeyState() const { return rekeyState_; }
  int incomingLevel() const { return incomingLevel_; }
  int outgoingLevel() const { return outgoingLevel_; }
  std::uint32_t suite() const { return suite_; }
  rdr::Span sessionId() const { return {sessionId_.size, sessionId_.buf}; }

  // The complete state after the initial establishment (stateLen bytes), for handing an
  // established connection to another process.
  void stateOut(rdr::OutStream& os) const;
  void stateIn(rdr::InStream& is);

 private:
  struct Cookie {
    std::uint8_t bytes[cookieLen] = {};
    ~Cookie();
  };

  // Client cookie, then server cookie, with own standing for this end's cookie.
  plat::MBuf<unsigned char> cookieBlock(const Cookie& own) const;
  plat::MBuf<unsigned char> derive(const char* label, const std::uint32_t* count, int length,
                                   const plat::MBuf<unsigned char>& ikm, const Cookie& own,
                                   rdr::Span tail) const;
  plat::MBuf<unsigned char> newMaster(const plat::MBuf<unsigned char>& old,
                                      const Cookie& own) const;
  plat::MBuf<unsigned char> digest(bool own) const;
  void drawOwnCookie();
  void renewOutgoing();
  void sendKeyStep(bool withNonce, bool final, bool flush);
  const char* outgoingCipherName() const;
  const char* incomingCipherName(int level) const;

  const std::uint32_t suite_;
  const int hashBits_;
  const bool isServer_;
  CipherCoreCallback* const callback_;

  Cookie own_, peer_, incomingOwn_;
  bool initialCookies_ = true;
  bool digestExpected_ = false;
  int rekeyState_ = SENT_NF2_OR_LF;
  plat::SecretBytes incomingMaster_, outgoingMaster_;
  int incomingLevel_ = 1, outgoingLevel_ = 1;
  std::uint32_t incomingCount_ = 0, outgoingCount_ = 0;
  plat::SecretBytes transcript_;
  plat::SecretBytes sessionId_;
};

}  // namespace rfb

/*
 * Tests CipherCore by running a server end and a client end over in-memory queues instead of a
 * connection. Each End owns a core and a QueueWriter, and deliver() feeds one end's queued
 * messages to the other core as key messages or digests. A Pair gives both ends matching cookies,
 * transcript and secret. On that base the tests check known key values, key agreement after
 * establishment and renegotiation, rejection of bad peer messages, and saving and restoring a
 * core's state.
 */
#include <rfbsec/CipherCore.h>

#include <rfb/MsgWriter.h>

#include <plat/BinToHex.h>
#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

namespace rfb {
namespace {

// Collects the control messages one end writes, for the other end to read.
class QueueWriter : public MsgWriter {
 public:
  QueueWriter() : MsgWriter(nullptr, nullptr) {}
  // startMsg checks the message type and starts a fresh body. endMsg copies that body into the
  // queue, so queued strings hold the body without the type.
  rdr::OutStream& startMsg(int type) override {
    EXPECT_EQ(type, CipherCore::msgType);
    body = std::make_unique<rdr::MemOutStream>();
    return *body;
  }
  void endMsg(bool) override {
    msgs.emplace_back(reinterpret_cast<const char*>(body->data()), body->length());
  }
  std::deque<std::string> msgs;
  std::unique_ptr<rdr::MemOutStream> body;
};

struct End : CipherCoreCallback {
  End(std::uint32_t suite, bool server) : core(suite, server, this) {}
  void incomingLevelChanged(int level) override {
    // Throws the text that the "other level" case of PeerErrors expects when the reported level
    // differs from the core's own.
    if (level != core.incomingLevel()) throw plat::ProtocolError("level not defined");
  }
  MsgWriter& writer() override { return out; }
  // Counts outgoing key switches; KnownAnswers expects exactly one after sendFinal.
  void outgoingKeysChanged() override { ++switches; }

  QueueWriter out;
  CipherCore core;
  int switches = 0;
};

std::string hex(const plat::MBuf<unsigned char>& b) {
  return plat::hexEncode(b).c_str();
}
std::string hex(rdr::Span s) {
  return plat::hexEncode(s.data, s.length).c_str();
}

// Delivers every queued message of from to to, as the protocol object would.
void deliver(End& from, End& to) {
  while (!from.out.msgs.empty()) {
    std::string m = from.out.msgs.front();
    from.out.msgs.pop_front();
    rdr::MemInStream in(m.data(), int(m.size()));
    // A first byte of 2 marks a digest; other messages go to processKeyMessage. Every message must
    // be read to its end.
    if (m[0] == 2)
      to.core.verifyDigest(in, {});
    else
      to.core.processKeyMessage(in);
    EXPECT_TRUE(in.atEnd());
  }
}

struct Pair {
  // Each end passes its own cookie first and the peer's second, with the same transcript, secret
  // and exchange data, so both ends derive the same keys.
  explicit Pair(std::uint32_t suite) : server(suite, true), client(suite, false) {
    std::uint8_t c[32], s[32];
    memset(c, 1, 32);
    memset(s, 2, 32);
    rdr::Span transcript{10, reinterpret_cast<const std::uint8_t*>("transcript")};
    server.core.setCookies(s, c, transcript);
    client.core.setCookies(c, s, transcript);
    std::uint8_t secret[32];
    for (int i = 0; i < 32; ++i)
      secret[i] = std::uint8_t(i);
    rdr::Span xchg{4, reinterpret_cast<const std::uint8_t*>("xchg")};
    server.core.establish({32, secret}, xchg);
    client.core.establish({32, secret}, xchg);
  }
  void finish() {
    // Both ends queue their final messages before any message is delivered.
    server.core.sendFinal({});
    client.core.sendFinal({});
    deliver(server, client);
    deliver(client, server);
  }
  // Each direction's keys agree between the ends.
  void expectKeysAgree() {
    // Checks the stream and the datagram keys, matching each end's outgoing keys with the other
    // end's incoming keys.
    for (auto use : {CipherCore::Stream, CipherCore::Dgram}) {
      EXPECT_EQ(hex(server.core.keyingMaterial(16, CipherCore::Outgoing, use)),
                hex(client.core.keyingMaterial(16, CipherCore::Incoming, use)));
      EXPECT_EQ(hex(client.core.keyingMaterial(16, CipherCore::Outgoing, use)),
                hex(server.core.keyingMaterial(16, CipherCore::Incoming, use)));
    }
  }
  End server, client;
};

// Expected values computed independently with python3-cryptography's HKDF (label as salt,
// secret or master as input keying material, cookie block and its tail as info); the master
// of the 256-bit case also agrees with openssl kdf.
TEST(CipherCore, KnownAnswers) {
  // For each suite, a fresh Pair must give the listed session id and server outgoing stream key.
  // sendFinal must queue exactly the 3-byte final step and a digest whose 32 bytes follow the
  // subtype byte, and it must switch outgoing keys once.
  struct Case {
    std::uint32_t suite;
    const char* sessionId;
    const char* serverKey;
    const char* serverDigest;
  } cases[] = {
      {0x0402, "f2360c5f261a1ad538436253125415ed5068b1baa87bf009aec1eee51accdc6d",
       "07e906ca6c138c1100c3bdf94947187f",
       "f2ef1a56409de57073ba686802fb69277e0c8227f0262db38d6caa5c5e6b0009"},
      {0x0C03, "c33a847cf1973709d3aa9d9f5eaee4dbe3d9b89ddcd3db1994f61f7fa94a1bae",
       "c0d9bde8292af5eae5b1a8b5390e7c98",
       "90ba82a09e8c6a73bffd7ae065dad4ec12ad8ef6be4e6e3ec1273a8157d3aabd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    Pair p(c.suite);
    EXPECT_EQ(hex(p.server.core.sessionId()), c.sessionId);
    EXPECT_EQ(hex(p.server.core.keyingMaterial(16, CipherCore::Outgoing, CipherCore::Stream)),
              c.serverKey);
    p.server.core.sendFinal({});
    ASSERT_EQ(p.server.out.msgs.size(), 2u);
    EXPECT_EQ(p.server.out.msgs[0], std::string("\0\0\1", 3));
    EXPECT_EQ(
        hex(rdr::Span{32, reinterpret_cast<const std::uint8_t*>(p.server.out.msgs[1].data() + 1)}),
        c.serverDigest);
    EXPECT_EQ(p.server.switches, 1);
  }
}

TEST(CipherCore, EstablishAndRenegotiate) {
  Pair p(0x0403);
  p.finish();
  // Establishment clears the initial cookies and the negotiation state. A server-led renegotiation
  // takes three deliveries and changes the keys, while both ends asking at once takes four.
  for (End* e : {&p.server, &p.client}) {
    EXPECT_FALSE(e->core.initialCookies());
    EXPECT_FALSE(e->core.inKeyNegotiation());
  }
  p.expectKeysAgree();
  std::string before =
      hex(p.server.core.keyingMaterial(32, CipherCore::Outgoing, CipherCore::Stream));

  // The server asks (A on the client, B on the server, D on the client).
  p.server.core.initiateRenegotiation();
  EXPECT_EQ(p.server.core.rekeyState(), CipherCore::SENT_NONCE);
  deliver(p.server, p.client);
  deliver(p.client, p.server);
  deliver(p.server, p.client);
  EXPECT_FALSE(p.server.core.inKeyNegotiation());
  EXPECT_FALSE(p.client.core.inKeyNegotiation());
  p.expectKeysAgree();
  EXPECT_NE(hex(p.server.core.keyingMaterial(32, CipherCore::Outgoing, CipherCore::Stream)),
            before);

  // Both ask at once (C on both ends, then D on both).
  p.server.core.initiateRenegotiation();
  p.client.core.initiateRenegotiation();
  deliver(p.server, p.client);
  deliver(p.client, p.server);
  deliver(p.server, p.client);
  deliver(p.client, p.server);
  EXPECT_FALSE(p.server.core.inKeyNegotiation());
  EXPECT_FALSE(p.client.core.inKeyNegotiation());
  p.expectKeysAgree();

  // A key refresh at the current level.
  rdr::MemInStream level("\1\1", 2);
  EXPECT_TRUE(p.server.core.processKeyMessage(level));
  EXPECT_TRUE(p.server.core.digestExpected());
}

TEST(CipherCore, PeerErrors) {
  struct Case {
    const char* name;
    bool established;
    std::string msg;
    const char* error;
  } cases[] = {
      {"digest where no digest is expected", true, std::string(33, '\2'), "invalid subtype"},
      {"unknown subtype", true, "\7", "invalid subtype"},
      {"level before the first digest", false, std::string("\1\1", 2), "cipher not established"},
      {"other level", true, std::string("\1\2", 2), "level not defined"},
      {"no nonce, not final", true, std::string("\0\0\0", 3), "bad key exchange sequence"},
      {"nonce while switched", false, std::string("\0\1\1", 3) + std::string(32, 'x'),
       "bad key exchange sequence"},
      {"flag out of range", true, std::string("\0\2\0", 3), "bad key exchange sequence"},
  };
  // Each case uses a fresh Pair, finished only when established is set, and must throw exactly the
  // listed text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p(0x0402);
    if (c.established) p.finish();
    rdr::MemInStream in(c.msg.data(), int(c.msg.size()));
    try {
      p.server.core.processKeyMessage(in);
      ADD_FAILURE() << "accepted";
    } catch (const plat::ProtocolError& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }

  // A second establishment step before the first digest never reaches an assertion.
  Pair twice(0x0402);
  // The final step without a nonce is accepted before any digest; the nonce request that follows
  // must throw.
  rdr::MemInStream d1("\0\0\1", 3);
  twice.server.core.processKeyMessage(d1);
  std::string request = std::string("\0\1\0", 3) + std::string(32, 'n');
  rdr::MemInStream d2(request.data(), int(request.size()));
  EXPECT_THROW(twice.server.core.processKeyMessage(d2), plat::ProtocolError);

  Pair bad(0x0402);
  bad.server.core.sendFinal({});
  bad.client.core.sendFinal({});
  // The server reads only the client's 3-byte final step. Flipping one bit at byte 5, inside the
  // digest value, must give a mismatch.
  rdr::MemInStream step(bad.client.out.msgs[0].data(), 3);
  bad.server.core.processKeyMessage(step);
  std::string digest = bad.client.out.msgs[1];
  digest[5] ^= 1;
  rdr::MemInStream in(digest.data(), int(digest.size()));
  try {
    bad.server.core.verifyDigest(in, {});
    ADD_FAILURE() << "accepted";
  } catch (const plat::ProtocolError& e) {
    EXPECT_STREQ(e.str(), "security failure (digest mismatch)");
  }
  // A message that is not a digest, given to verifyDigest, must also throw.
  rdr::MemInStream notDigest("\0\0\1", 3);
  EXPECT_THROW(bad.server.core.verifyDigest(notDigest, {}), plat::ProtocolError);
}

TEST(CipherCore, StateRoundTrip) {
  Pair p(0x0C03);
  p.finish();
  p.server.core.initiateRenegotiation();  // a state in the middle of a renegotiation
  rdr::MemOutStream out;
  // The saved state has the fixed length stateLen, even in the middle of a renegotiation.
  p.server.core.stateOut(out);
  ASSERT_EQ(out.length(), CipherCore::stateLen);

  End copy(0x0C03, true);
  rdr::MemInStream in(out.data(), out.length());
  // Restoring into a fresh core must keep the pending SENT_NONCE state and save back to the same
  // bytes.
  copy.core.stateIn(in);
  EXPECT_FALSE(copy.core.initialCookies());
  EXPECT_EQ(copy.core.rekeyState(), CipherCore::SENT_NONCE);
  rdr::MemOutStream again;
  copy.core.stateOut(again);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.length()),
            std::string(reinterpret_cast<const char*>(out.data()), out.length()));
  // The copy carries on the renegotiation the original started.
  deliver(p.server, p.client);
  deliver(p.client, copy);
  deliver(copy, p.client);
  EXPECT_EQ(hex(copy.core.keyingMaterial(16, CipherCore::Outgoing, CipherCore::Stream)),
            hex(p.client.core.keyingMaterial(16, CipherCore::Incoming, CipherCore::Stream)));

  std::string bad(reinterpret_cast<const char*>(out.data()), out.length());
  bad[97] = 3;  // rekey state out of range
  rdr::MemInStream badIn(bad.data(), int(bad.size()));
  End other(0x0C03, true);
  EXPECT_THROW(other.core.stateIn(badIn), plat::ProtocolError);
}

}  // namespace
}  // namespace rfb

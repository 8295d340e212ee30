// Rekeying a connection's record streams and wrapping its datagram channel.

#include <rfbsec/CipherAesGcm.h>

#include <crypto/AesGcmOutStream.h>
#include <io/testing/FeedIo.h>
#include <io/testing/QueueDgram.h>
#include <rdr/OutStream.h>
#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>
#include <rfbsec/CipherCore.h>

#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <string>

namespace rfbsec {
namespace {

// writer() aborts, so the run ends hard if a core ever tries to send a control message here.
struct NoCallback : rfb::CipherCoreCallback {
  void incomingLevelChanged(int) override {}
  rfb::MsgWriter& writer() override { std::abort(); }
};

// Counts how often the connection is told that a datagram switch is available.
class CountingConnection : public rfb::Connection {
 public:
  using rfb::Connection::Connection;
  void dgramSwitchAvailable() override { ++dgramSwitches; }
  int dgramSwitches = 0;
};

// A server core with an established secret.
struct Cores {
  Cores() {
    std::uint8_t client[32] = {1}, server[32] = {2};
    const unsigned char secret[] = "shared secret of the exchange";
    serverCore.setCookies(server, client, {});
    // sizeof secret counts the terminating NUL, so the NUL is part of the secret.
    serverCore.establish({sizeof secret, secret}, {});
  }
  // What the client sends: one record of text under the server's incoming keys.
  std::string clientRecord(const std::string& text) {
    // Only a server core exists, so the client side is played with the server's incoming keys. The
    // 28 bytes split into a 16-byte key and the 12 bytes after it.
    plat::MBuf<unsigned char> keys =
        serverCore.keyingMaterial(16 + 12, rfb::CipherCore::Incoming, rfb::CipherCore::Stream);
    rdr::MemOutStream wire;
    crypto::AesGcmOutStream aos(&wire, 8192);
    aos.setKey({16, keys.buf}, keys.buf + 16);
    aos.writeBytes(text.data(), static_cast<int>(text.size()));
    aos.flush();
    return std::string(reinterpret_cast<const char*>(wire.data()), wire.length());
  }

  NoCallback cb;
  rfb::CipherCore serverCore{0x0402, true, &cb};
};

class CipherAesGcmTest : public ::testing::Test {
 protected:
  CipherAesGcmTest() { conn.accept(&io); }

  plat::TimerManager timers;
  Cores cores;
  io::testing::HeldFeedIo io;
  CountingConnection conn{nullptr};
};

// The first switch puts a new input stream in front of the transport. After one byte of the record
// is read, three decrypted bytes remain unread, so a further switch must throw.
TEST_F(CipherAesGcmTest, IncomingSwitchRefusesUnreadPlaintext) {
  CipherAesGcm aes(0x0402, &conn, true);
  rdr::InStream* transport = conn.inStream;
  aes.switchIncomingKeys(cores.serverCore);
  EXPECT_NE(conn.inStream, transport);
  // Nothing between two switches: both succeed.
  aes.switchIncomingKeys(cores.serverCore);
  io.feed(cores.clientRecord("abcd"));
  EXPECT_EQ(conn.inStream->readU8(), 'a');
  conn.inStream->setCheckpoint();
  EXPECT_THROW(
      {
        try {
          aes.switchIncomingKeys(cores.serverCore);
        } catch (plat::ProtocolError& e) {
          EXPECT_STREQ(e.str(), "AES-GCM-tagged data remaining");
          throw;
        }
      },
      plat::ProtocolError);
}

// A datagram wrapper needs an existing channel and keys in both directions. The connection is told
// of it once, not again on later rekeys.
TEST_F(CipherAesGcmTest, DatagramWrapperOnceBothDirectionsHaveKeys) {
  {
    // Without a datagram channel no wrapper appears.
    CipherAesGcm aes(0x0402, &conn, true);
    aes.switchOutgoingKeys(cores.serverCore);
    aes.switchIncomingKeys(cores.serverCore);
    EXPECT_FALSE(conn.rtpDgram);
    EXPECT_EQ(conn.dgramSwitches, 0);
  }
  io::testing::HeldFeedIo io2;
  CountingConnection conn2{nullptr};
  conn2.accept(&io2);
  auto* plain = new io::testing::QueueDgram;
  // The SharedPtr takes ownership of plain; the raw pointer is kept only for comparisons.
  conn2.rtpDgram = plat::SharedPtr<io::Dgram>(plain);
  CipherAesGcm aes(0x0402, &conn2, true);
  aes.switchOutgoingKeys(cores.serverCore);
  EXPECT_EQ(conn2.rtpDgram.get(), plain);
  aes.switchIncomingKeys(cores.serverCore);
  EXPECT_NE(conn2.rtpDgram.get(), plain);
  EXPECT_EQ(conn2.dgramSwitches, 1);
  // A later rekey keeps the wrapper.
  aes.switchOutgoingKeys(cores.serverCore);
  EXPECT_EQ(conn2.dgramSwitches, 1);
}

}  // namespace
}  // namespace rfbsec

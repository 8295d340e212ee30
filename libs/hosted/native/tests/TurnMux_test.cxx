/*
 * Checks how TurnMux sorts datagrams that arrive on one UDP socket. Datagrams from the TURN
 * server's address go to the turn acceptor without a sender, and those from other sockets go to
 * the peer acceptor with the sender's endpoint. The fixture binds a server, a peer, and a second
 * socket on the server's host but another port, and one Sides object records both kinds of
 * delivery. Further tests cover the two connected modes, which exclude each other, the per-event
 * batch limit, and a mux destroyed from inside its own callback.
 */
#include <hosted/native/TurnMux.h>

#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/BaseParameters.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

using namespace hosted;

namespace {

io::IpInfo addressOf(io::UdpDgram& d) {
  // Gives the address the socket is bound to, so sockets opened on port 0 can be addressed.
  return io::IpInfo(d.socket, true);
}

void sendText(io::UdpDgram& from, const io::IpInfo& to, const std::string& text) {
  // The length leaves out the terminating NUL, so receivers compare against the bare text.
  io::Packet p{int(text.size()), reinterpret_cast<const uint8_t*>(text.data())};
  from.sendTo(io::PacketBufs{1, &p}, to);
}

struct Sides : io::PacketAcceptor, io::IpPacketAcceptor {
  void packetReceived(io::Packet p) override {
    turn.emplace_back(reinterpret_cast<const char*>(p.data), p.length);
  }
  void packetReceived(io::Packet p, const io::IpInfo& sender) override {
    peer.emplace_back(reinterpret_cast<const char*>(p.data), p.length);
    senders.push_back(sender.getEndpointText());
    // Destroys the mux while it is still delivering, to check that its read loop stops with it.
    if (destroyOnPeer) mux->reset();
  }
  std::vector<std::string> turn, peer, senders;
  std::unique_ptr<TurnMux>* mux = nullptr;
  bool destroyOnPeer = false;
};

class TurnMuxTest : public ::testing::Test {
 protected:
  TurnMuxTest() {
    mux = std::make_unique<TurnMux>(UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET))),
                                    addressOf(server));
    muxAddress = addressOf(mux->socket());
    mux->setPeerAcceptor(&sides);
    mux->setTurnAcceptor(&sides);
    sides.mux = &mux;
  }
  // Puts the batch size back to 20, so a test that changes it does not affect later ones.
  ~TurnMuxTest() override { plat::params::dgramBatchSize.setValue(20, 10); }
  size_t received() { return sides.turn.size() + sides.peer.size(); }

  io::FdManager manager;
  io::UdpDgram server{io::IpInfo(0, true, AF_INET)};
  io::UdpDgram peer{io::IpInfo(0, true, AF_INET)};
  io::UdpDgram serverOtherPort{io::IpInfo(0, true, AF_INET)};
  std::unique_ptr<TurnMux> mux;
  io::IpInfo muxAddress;
  Sides sides;
};

TEST_F(TurnMuxTest, UnconnectedSortsBySender) {
  sendText(server, muxAddress, "from server");
  sendText(peer, muxAddress, "from peer");
  // Same address as the server, other port: the peer side.
  sendText(serverOtherPort, muxAddress, "other port");
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return received() == 3; }));
  EXPECT_EQ(sides.turn, std::vector<std::string>{"from server"});
  EXPECT_EQ(sides.peer, (std::vector<std::string>{"from peer", "other port"}));
  EXPECT_EQ(sides.senders[0], std::string(addressOf(peer).getEndpointText()));

  // Outgoing direction: the mux forwards to the server, and a short run of the loop lets the
  // datagram arrive before the server socket is read.
  mux->sendToServer(io::Packet{3, reinterpret_cast<const uint8_t*>("abc")});
  io::test::runFor(manager, 20);
  io::Packet p = server.receive();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), p.length), "abc");
}

TEST_F(TurnMuxTest, ConnectedModes) {
  mux->connectToTurnServer();
  EXPECT_THROW(
      {
        try {
          // The mux is already connected to the TURN server, so connecting to a peer must fail;
          // the message is checked, then rethrown so EXPECT_THROW sees the type.
          mux->connect(addressOf(peer));
        } catch (plat::Exception& e) {
          EXPECT_STREQ(e.str(), "connect(): Already connected");
          throw;
        }
      },
      plat::Exception);
  sendText(server, muxAddress, "turn");
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return received() == 1; }));
  EXPECT_EQ(sides.turn.size(), 1u);
  mux->sendToServer(io::Packet{1, reinterpret_cast<const uint8_t*>("x")});

  // The reverse order on a second mux: once connected to a peer, connecting to the TURN server
  // fails, yet the peer's datagrams still reach the peer side with their sender.
  auto other = std::make_unique<TurnMux>(
      UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET))), addressOf(server));
  other->setPeerAcceptor(&sides);
  other->connect(addressOf(peer));
  try {
    other->connectToTurnServer();
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "connectToTurnServer(): Already connected");
  }
  sendText(peer, addressOf(other->socket()), "direct");
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return sides.peer.size() == 1; }));
  EXPECT_EQ(sides.senders[0], std::string(addressOf(peer).getEndpointText()));
}

TEST_F(TurnMuxTest, BatchAndDestructionInCallback) {
  // With 20 per batch, one readiness event delivers 20 of the 30 datagrams; the other 10 wait for
  // further events.
  plat::params::dgramBatchSize.setValue(20, 10);
  for (int i = 0; i < 30; ++i)
    sendText(peer, muxAddress, std::to_string(i));
  manager.getMessage(nullptr, 1000);  // one readiness event
  EXPECT_EQ(sides.peer.size(), 20u);
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return sides.peer.size() == 30; }));

  // The callback for 'a' resets the mux, so 'b', already queued, is never delivered: the count
  // stays at 31 even after extra running.
  sides.destroyOnPeer = true;
  sendText(peer, muxAddress, "a");
  sendText(peer, muxAddress, "b");
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return !mux; }));
  io::test::runFor(manager, 20);
  EXPECT_EQ(sides.peer.size(), 31u);  // the loop stopped with its owner
}

}  // namespace

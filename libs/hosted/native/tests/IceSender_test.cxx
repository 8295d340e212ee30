/*
 * Checks the three IceSender kinds, built over a plain UDP socket, over a TurnMux and over a
 * TurnDgram. Datagrams come from loopback peers and a FakeTurn server and are read through the
 * fixture's FdManager loop. Handler records each delivered packet's text, source endpoint and
 * source object. It can also keep each source alive or destroy the sender from inside the
 * callback. Each test sets the handler, sends datagrams, then spins the loop with runUntil until
 * the expected count arrives, and then checks sources, connecting, bandwidth and relay details.
 */
#include <hosted/native/IceSender.h>
#include <hosted/native/tests/FakeTurn.h>

#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/BaseParameters.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace hosted;
using namespace hosted::test;

namespace {

// Builds an IpInfo from the socket's descriptor; the tests use it as the destination the peers
// send to.
io::IpInfo addressOf(io::UdpDgram& d) {
  return io::IpInfo(d.socket, true);
}

// The Packet points into text's own bytes, with the length cast to int, so text must stay alive
// until sendTo returns.
void sendText(io::UdpDgram& from, const io::IpInfo& to, const std::string& text) {
  io::Packet p{int(text.size()), reinterpret_cast<const uint8_t*>(text.data())};
  from.sendTo(io::PacketBufs{1, &p}, to);
}

// Each call makes a new IPv4 socket, so two calls never share a transport; the sameTransport
// checks depend on that.
UdpDgramPtr loopbackSocket() {
  return UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
}

// keep holds a reference to every source so the sender cannot reuse that IceRemote. destroy resets
// the sender through sender while still inside packetReceived.
struct Handler : IceSender::Handler {
  void packetReceived(IceSender*, io::Packet p, const IceRemotePtr& source) override {
    texts.emplace_back(reinterpret_cast<const char*>(p.data), p.length);
    // The endpoint is copied as text at call time because a reused source object shows a different
    // endpoint by the next packet.
    endpoints.push_back(source->getEndpoint());
    sources.push_back(source.get());
    if (keep) kept.push_back(source);
    // sender must be set before destroy is turned on, or this dereferences a null pointer.
    if (destroy) sender->reset();
  }
  void packetTooLarge(IceSender*, const io::DgramFragException&) override { ++tooLarge; }
  void receiveFailed(IceSender*, const plat::Exception& e) override { failures.push_back(e.str()); }

  std::vector<std::string> texts, endpoints, failures;
  std::vector<IceRemote*> sources;
  std::vector<IceRemotePtr> kept;
  bool keep = false;
  bool destroy = false;
  int tooLarge = 0;
  std::unique_ptr<IceSender>* sender = nullptr;
};

class IceSenderTest : public ::testing::Test {
 protected:
  // Sets the datagram batch size back to 20 at priority 10; the batch test expects 20 packets per
  // readiness event.
  ~IceSenderTest() override { plat::params::dgramBatchSize.setValue(20, 10); }
  bool runUntil(const std::function<bool()>& done) { return io::test::runUntil(manager, done); }

  io::FdManager manager;
  io::UdpDgram peer{io::IpInfo(0, true, AF_INET)};
  Handler handler;
};

TEST_F(IceSenderTest, UdpSourcesAreReusedUnlessKept) {
  UdpDgramPtr socket = loopbackSocket();
  std::unique_ptr<IceSender> sender = makeUdpIceSender(socket);
  sender->setHandler(&handler);
  io::UdpDgram otherPeer{io::IpInfo(0, true, AF_INET)};
  sendText(peer, addressOf(*socket), "a");
  sendText(otherPeer, addressOf(*socket), "b");
  // Both datagrams reach the same socket, one from each of two different peers.
  ASSERT_TRUE(runUntil([&] { return handler.texts.size() == 2; }));
  // Dropped by the handler: the same object, with the new source.
  EXPECT_EQ(handler.sources[0], handler.sources[1]);
  EXPECT_EQ(handler.endpoints[1], std::string(addressOf(otherPeer).getEndpointText()));

  handler.keep = true;
  sendText(peer, addressOf(*socket), "c");
  sendText(otherPeer, addressOf(*socket), "d");
  ASSERT_TRUE(runUntil([&] { return handler.texts.size() == 4; }));
  // Once the handler keeps the first source, the sender has to make a new object for the second
  // peer.
  EXPECT_NE(handler.sources[2], handler.sources[3]);
  EXPECT_STREQ(handler.kept[0]->getEndpoint(), addressOf(peer).getEndpointText());
  // A source made from an incoming packet has no via text and a bandwidth of -1.
  EXPECT_EQ(handler.kept[0]->getViaText(), nullptr);
  EXPECT_EQ(handler.kept[0]->getBandwidth(), -1);

  // Sending, and connecting once.
  IceRemotePtr remote = makeIpIceRemote(addressOf(peer), "to", "via", 1000);
  // sameEndpoint compares addresses only, so the kept source matches even though remote carries
  // to/via texts and a bandwidth.
  EXPECT_TRUE(remote->sameEndpoint(handler.kept[0].get()));
  io::Packet p{2, reinterpret_cast<const uint8_t*>("hi")};
  sender->sendTo(io::PacketBufs{1, &p}, remote.get());
  // connectTo succeeds once; a second call, even to a different remote, returns false.
  EXPECT_TRUE(sender->connectTo(remote.get()));
  EXPECT_FALSE(sender->connectTo(handler.kept[1].get()));
  // Connecting the UDP sender connects its socket, so the socket's peer name becomes the remote's
  // address.
  EXPECT_STREQ(socket->getPeerName(), addressOf(peer).getEndpointText());
  EXPECT_EQ(sender->getBandwidth(remote.get()), 1000);  // the socket gives no rate
  EXPECT_EQ(sender->getLocalFamily(), AF_INET);
  EXPECT_EQ(sender->getRelayServerEndpoint(), nullptr);
  EXPECT_EQ(sender->getRelayBuffer().length, 0);
  // Senders over the same socket object share a transport; a sender over a new socket does not.
  EXPECT_TRUE(sender->sameTransport(makeUdpIceSender(socket).get()));
  EXPECT_FALSE(sender->sameTransport(makeUdpIceSender(loopbackSocket()).get()));
}

TEST_F(IceSenderTest, UdpBatchAndDestructionInTheHandler) {
  UdpDgramPtr socket = loopbackSocket();
  std::unique_ptr<IceSender> sender = makeUdpIceSender(socket);
  sender->setHandler(&handler);
  for (int i = 0; i < 30; ++i)
    sendText(peer, addressOf(*socket), std::to_string(i));
  // One readiness event delivers 20 of the 30 datagrams, the batch size; the remaining 10 need
  // further loop turns.
  manager.getMessage(nullptr, 1000);  // one readiness event
  EXPECT_EQ(handler.texts.size(), 20u);
  ASSERT_TRUE(runUntil([&] { return handler.texts.size() == 30; }));

  handler.sender = &sender;
  // From now on the first delivered packet makes the handler reset the sender inside the callback.
  handler.destroy = true;
  sendText(peer, addressOf(*socket), "x");
  sendText(peer, addressOf(*socket), "y");
  ASSERT_TRUE(runUntil([&] { return !sender; }));
  io::test::runFor(manager, 20);
  // 30 plus "x": "y" is never delivered because the read loop stops once the sender is gone.
  EXPECT_EQ(handler.texts.size(), 31u);  // the loop ended with the sender
}

TEST_F(IceSenderTest, TurnMuxSenderTakesThePeerSide) {
  io::UdpDgram server{io::IpInfo(0, true, AF_INET)};
  UdpDgramPtr socket = loopbackSocket();
  // The mux tells datagrams apart by their source: those from server belong to the TURN side and
  // never reach the handler.
  TurnMuxPtr mux(new TurnMux(socket, addressOf(server)));
  std::unique_ptr<IceSender> sender = makeTurnMuxIceSender(mux);
  sender->setHandler(&handler);
  sendText(server, addressOf(*socket), "turn side");
  sendText(peer, addressOf(*socket), "peer side");
  ASSERT_TRUE(runUntil([&] { return handler.texts.size() == 1; }));
  // Runs a little longer so that a late delivery of the server's datagram would show up in texts.
  io::test::runFor(manager, 20);
  EXPECT_EQ(handler.texts, std::vector<std::string>{"peer side"});
  EXPECT_EQ(handler.endpoints[0], std::string(addressOf(peer).getEndpointText()));

  IceRemotePtr remote = makeIpIceRemote(addressOf(peer), nullptr, nullptr, -1);
  EXPECT_EQ(sender->getBandwidth(remote.get()), -1);
  EXPECT_STREQ(sender->getLocalEndpoint(), socket->getLocalEndpoint());
  EXPECT_TRUE(sender->connectTo(remote.get()));
  // Connecting the sender switches the mux to ToPeer mode; a second connectTo then returns false.
  EXPECT_EQ(mux->mode(), TurnMux::ToPeer);
  EXPECT_FALSE(sender->connectTo(remote.get()));
  // Resetting the sender leaves the mux with no acceptor, so later peer datagrams are not
  // delivered anywhere.
  sender.reset();
  sendText(peer, addressOf(*socket), "after");
  io::test::runFor(manager, 20);  // no acceptor left to call
  EXPECT_EQ(handler.texts.size(), 1u);
}

TEST_F(IceSenderTest, TurnSenderRelays) {
  // Empties turnSkipSubnets for this test; it is unset again at the end.
  turnSkipSubnets.setFromString("", 10);
  FakeTurn server;
  // The allocation runs against the fake server on the loop, and the server logs it as an event
  // naming the relayed port.
  Allocation a = allocate(manager, server.address());
  EXPECT_EQ(server.event(), "allocate " + std::to_string(a.relayed.getPort()));
  TurnDgramPtr turn(new TurnDgram(TurnMuxPtr(new TurnMux(a.socket, server.address())),
                                  span(kTurnToken), kTurnUser.c_str(), span(kTurnKey), a.lifetime,
                                  io::IpInfo(a.socket->socket, true), a.relayed, 800));
  const io::IpInfo relayed = a.relayed;

  std::unique_ptr<IceSender> sender = makeTurnIceSender(turn);
  sender->setHandler(&handler);
  IceRemotePtr remote = makeIpIceRemote(addressOf(peer), nullptr, nullptr, 1000);
  // prepareRemote binds a channel at once, and the server's next event is a channel bind for
  // 0x4000.
  sender->prepareRemote(remote.get());
  EXPECT_EQ(server.event().rfind("channelbind 0x4000", 0), 0u);
  // The peer sends to the relayed address; the server passes it over the channel and the sender
  // reports the peer as the source.
  sendText(peer, relayed, "relayed");
  ASSERT_TRUE(runUntil([&] { return handler.texts.size() == 1; }));
  EXPECT_EQ(handler.endpoints[0], std::string(addressOf(peer).getEndpointText()));

  EXPECT_STREQ(sender->getRelayServerEndpoint(), server.address().getEndpointText());
  EXPECT_STREQ(sender->getRelayedEndpoint(), relayed.getEndpointText());
  rdr::Span token = sender->getRelayBuffer();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.data), token.length), kTurnToken);
  EXPECT_EQ(sender->getBandwidth(remote.get()), turn->getBandwidth());  // 800 less its share
  EXPECT_FALSE(sender->pathMtuProbing());
  EXPECT_EQ(sender->getLocalFamily(), AF_INET);
  EXPECT_TRUE(sender->connectTo(remote.get()));
  EXPECT_FALSE(sender->connectTo(remote.get()));
  EXPECT_TRUE(turn->connected());
  // The sender goes first, then the last TurnDgram reference, and the subnet parameter is restored
  // last.
  sender.reset();
  turn = TurnDgramPtr();
  turnSkipSubnets.unset(10, true);
}

}  // namespace

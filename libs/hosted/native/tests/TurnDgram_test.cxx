/*
 * Tests TurnDgram, a datagram socket that reaches its peers through a TURN allocation, in two
 * setups. TurnDgramTest gets a real allocation from FakeTurn, whose event() reports each request
 * it handled, and sends between the TurnDgram and plain UDP peers. TurnDgramLocalTest gives the
 * TurnDgram a made-up allocation whose server is a local UdpDgram that never answers, so tests
 * read the exact requests sent and inject crafted datagrams. Both pump the FdManager so timers and
 * sockets run.
 */
#include <hosted/native/TurnDgram.h>
#include <hosted/native/tests/FakeTurn.h>

#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/ManualClock.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace hosted;
using namespace hosted::test;

namespace {

// The socket's own bound address: what peers send to, and what arrivals from this socket report as
// sender.
io::IpInfo addressOf(io::UdpDgram& d) {
  return io::IpInfo(d.socket, true);
}

// Points at the string's bytes without copying, so the string must outlive the send.
io::Packet packet(const std::string& s) {
  return io::Packet{int(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
}

void sendText(io::UdpDgram& from, const io::IpInfo& to, const std::string& text) {
  io::Packet p = packet(text);
  from.sendTo(io::PacketBufs{1, &p}, to);
}

void sendTo(TurnDgram& turn, const std::string& text, const io::IpInfo& peer) {
  io::Packet p = packet(text);
  turn.sendTo(io::PacketBufs{1, &p}, peer);
}

// Returns the text of a plat::Exception thrown by f, or an empty string when nothing is thrown;
// other exception types pass through.
std::string exceptionText(const std::function<void()>& f) {
  try {
    f();
  } catch (plat::Exception& e) {
    return e.str();
  }
  return "";
}

// Records each delivered payload with its sender's endpoint text, in arrival order, for the tests
// to index.
struct Received : io::IpPacketAcceptor {
  void packetReceived(io::Packet p, const io::IpInfo& sender) override {
    packets.emplace_back(std::string(reinterpret_cast<const char*>(p.data), p.length),
                         sender.getEndpointText());
  }
  std::vector<std::pair<std::string, std::string>> packets;
};

std::unique_ptr<TurnDgram> makeTurn(Allocation& a, const io::IpInfo& server,
                                    int64_t bandwidth = -1) {
  // A fresh TurnMux on the allocation's socket, the fixed test credentials, and the allocation's
  // lifetime and relayed address; the bandwidth argument is passed through unchanged.
  return std::make_unique<TurnDgram>(TurnMuxPtr(new TurnMux(a.socket, server)), span(kTurnToken),
                                     kTurnUser.c_str(), span(kTurnKey), a.lifetime,
                                     addressOf(*a.socket), a.relayed, bandwidth);
}

class TurnDgramTest : public ::testing::Test {
 protected:
  // Loopback peers are in the default skip list.
  TurnDgramTest() { turnSkipSubnets.setFromString("", 10); }
  ~TurnDgramTest() override { turnSkipSubnets.unset(10, true); }

  bool runUntil(const std::function<bool()>& done) { return io::test::runUntil(manager, done); }
  // Polls the socket on each turn of the run loop; the text stays empty if runUntil gives up
  // first.
  std::string receiveText(io::UdpDgram& d, io::IpInfo* from = nullptr) {
    std::string text;
    runUntil([&] {
      io::Packet p = d.receiveFrom(from, nullptr);
      if (p.length) text.assign(reinterpret_cast<const char*>(p.data), p.length);
      return !text.empty();
    });
    return text;
  }

  io::FdManager manager;
  LogLines log{"TurnDgram"};
  Received received;
  // Port 0 lets the system choose the port.
  io::UdpDgram peer{io::IpInfo(0, true, AF_INET)};
  // Same address as the peer, another port.
  io::UdpDgram otherPort{io::IpInfo(0, true, AF_INET)};
};

TEST_F(TurnDgramTest, RelaysBothWaysThroughTheFakeServer) {
  FakeTurn server;
  Allocation a = allocate(manager, server.address());
  // The allocate event names the relayed port the server gave out.
  EXPECT_EQ(server.event(), "allocate " + std::to_string(a.relayed.getPort()));
  auto turn = makeTurn(a, server.address());
  turn->setAcceptor(&received);
  EXPECT_EQ(std::string(turn->getLocalEndpoint()),
            std::string(addressOf(*a.socket).getEndpointText()) + " (via " +
                server.address().getEndpointText() + ")");

  turn->createChannel(addressOf(peer));
  turn->createChannel(addressOf(peer));  // one channel per peer
  // Only one ChannelBind reaches the server, for 0x4000, the first number of the TURN channel
  // range.
  EXPECT_EQ(server.event(), "channelbind 0x4000 " + std::to_string(addressOf(peer).getPort()));

  // Peer to us as ChannelData (the server pads it), and back.
  sendText(peer, a.relayed, "hello");
  ASSERT_TRUE(runUntil([&] { return received.packets.size() == 1; }));
  EXPECT_EQ(received.packets[0].first, "hello");
  EXPECT_EQ(received.packets[0].second, std::string(addressOf(peer).getEndpointText()));
  sendTo(*turn, "world", addressOf(peer));
  // The event counts the 5 payload bytes of "world" on channel 0x4000.
  EXPECT_EQ(server.event(), "data 0x4000 5");
  io::IpInfo from;
  std::string text = receiveText(peer, &from);
  EXPECT_EQ(text, "world");
  // The peer sees the reply come from the relayed address, not from the TurnDgram's own socket.
  EXPECT_TRUE(from.equals(a.relayed));

  // The peer's address from another port: a Data indication, delivered with that port.
  sendText(otherPort, a.relayed, "indirect");
  ASSERT_TRUE(runUntil([&] { return received.packets.size() == 2; }));
  EXPECT_EQ(received.packets[1].first, "indirect");
  EXPECT_EQ(received.packets[1].second, std::string(addressOf(otherPort).getEndpointText()));
  // A Data indication from a peer creates no channel, so sending back to that peer fails.
  EXPECT_EQ(
      exceptionText([&] { sendTo(*turn, "x", addressOf(otherPort)); }),
      std::string("No TURN channel for peer address ") + addressOf(otherPort).getEndpointText());

  // Before connect there is no peer name, and send has no destination.
  EXPECT_EQ(turn->getPeerName(), nullptr);
  EXPECT_EQ(exceptionText([&] { turn->send(io::PacketBufs{}); }), "TURN socket not connected");
  turn->connect(addressOf(peer));
  EXPECT_STREQ(turn->getPeerName(), addressOf(peer).getEndpointText());
  EXPECT_STREQ(turn->getPeerAddress(), "127.0.0.1");
  EXPECT_EQ(std::string(turn->getDescription()), addressOf(peer).describe("UDP").c_str());
  EXPECT_EQ(turn->getMaxPayload(), 1496);  // the socket now reaches the server over loopback
  const std::string connectedText = "connected";
  io::Packet piece = packet(connectedText);
  turn->send(io::PacketBufs{1, &piece});
  // 9 is the length of "connected".
  EXPECT_EQ(server.event(), "data 0x4000 9");
  EXPECT_EQ(receiveText(peer), "connected");
  // Once connected, any operation naming a different peer is refused, and so is a second connect.
  EXPECT_EQ(exceptionText([&] { turn->createChannel(addressOf(otherPort)); }),
            "TURN socket connected to another peer");
  EXPECT_EQ(exceptionText([&] { sendTo(*turn, "x", addressOf(otherPort)); }),
            "TURN socket connected to another peer");
  EXPECT_EQ(exceptionText([&] { turn->connect(addressOf(peer)); }),
            "TURN socket already connected");
  // Data indications count no more once connected.
  sendText(otherPort, a.relayed, "ignored");
  sendText(peer, a.relayed, "last");
  ASSERT_TRUE(runUntil([&] { return received.packets.size() == 3; }));
  // The indication from otherPort was dropped, so the next delivery is the peer's own packet.
  EXPECT_EQ(received.packets[2].first, "last");

  // Leaving gives the allocation back.
  turn.reset();
  EXPECT_EQ(server.event(), "refresh 0");
  log.expectNoSecrets();
}

TEST_F(TurnDgramTest, ZeroLifetimeLosesTheAllocation) {
  // A 2-second allocation is refreshed after 1 second, and the server answers that Refresh with
  // lifetime 0.
  FakeTurn server(R"({"allocate_lifetime": 2, "refresh_lifetime": 0})");
  Allocation a = allocate(manager, server.address());
  auto turn = makeTurn(a, server.address());
  turn->createChannel(addressOf(peer));
  // Refreshed after half the lifetime; the answer takes the allocation away.
  ASSERT_TRUE(runUntil([&] { return !turn->allocated(); }));
  EXPECT_TRUE(log.has("Refresh errored or returned 0 lifetime, allocation lost"));
  EXPECT_EQ(exceptionText([&] { sendTo(*turn, "x", addressOf(peer)); }), "TURN allocation lost");
  // connect still succeeds on the existing channel, but send after it also reports the lost
  // allocation.
  turn->connect(addressOf(peer));
  EXPECT_EQ(exceptionText([&] { turn->send(io::PacketBufs{}); }), "TURN allocation lost");
}

TEST_F(TurnDgramTest, RefusedChannelBindDeletesTheChannel) {
  FakeTurn server(R"({"channelbind_error": 403})");
  Allocation a = allocate(manager, server.address());
  auto turn = makeTurn(a, server.address());
  turn->createChannel(addressOf(peer));
  // The refused bind removes the channel, so findChannel no longer returns it.
  ASSERT_TRUE(runUntil([&] { return !turn->findChannel(addressOf(peer), false, false); }));
  EXPECT_TRUE(log.has("Received error response attempting ChannelBind to 127.0.0.1"));
  EXPECT_TRUE(log.has("Received ChannelBind error (code=403)"));
  // Numbers are not reused.
  turn->createChannel(addressOf(peer));
  // The first event is the allocation itself; rfind at position 0 tests for that prefix.
  EXPECT_EQ(server.event().rfind("allocate", 0), 0u);
  EXPECT_EQ(server.event(), "channelbind 0x4000 " + std::to_string(addressOf(peer).getPort()));
  // The second bind gets 0x4001, although 0x4000 was freed.
  EXPECT_EQ(server.event(), "channelbind 0x4001 " + std::to_string(addressOf(peer).getPort()));
}

// An in-process TURN server that only listens: what the TurnDgram sends, and crafted datagrams
// from the server's address.
class TurnDgramLocalTest : public TurnDgramTest {
 protected:
  // No Allocate is sent. The allocation is made up with a 600 s lifetime, so the TurnDgram talks
  // to a server socket that never replies, and the bandwidth of 1000000 feeds the rate checks.
  TurnDgramLocalTest() {
    Allocation a;
    a.socket = UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
    a.relayed = io::IpInfo::fromNumericText("127.0.0.1", 40000);
    a.lifetime = 600;
    muxAddress = addressOf(*a.socket);
    turn = makeTurn(a, addressOf(server), 1000000);
    turn->setAcceptor(&received);
  }

  // The requests that arrived since the last call.
  std::vector<StunMessage> requests() {
    std::vector<StunMessage> out;
    // Drains every datagram already queued on the server socket; a zero length ends the loop.
    for (io::Packet p; (p = server.receive()).length;) {
      // The copies stay in datagrams for the fixture's lifetime, as the parsed messages may point
      // into them; the inner vectors keep their storage when the outer one grows.
      datagrams.emplace_back(p.data, p.data + p.length);
      out.push_back(parseStunMessage(int(datagrams.back().size()), datagrams.back().data(),
                                     int(kTurnKey.size()), span(kTurnKey).data));
      // Each request is checked against the test key, so it must carry a MESSAGE-INTEGRITY that
      // verifies.
      EXPECT_TRUE(out.back().valid);
    }
    return out;
  }
  // Each ChannelBind must match these five specs; 0 is returned when the match fails.
  uint32_t channelOf(const StunMessage& m) {
    StunAttrSpec expected[] = {{StunChannelNumber},
                               {StunXorPeerAddress},
                               {StunUsername},
                               {StunAccessToken},
                               {StunMessageIntegrity}};
    EXPECT_TRUE(m.matchAttributes(expected));
    return expected[0].bound ? expected[0].bound->number : 0;
  }
  void fromServer(const std::vector<uint8_t>& bytes) {
    io::Packet p{int(bytes.size()), bytes.data()};
    // Sent to the mux's socket from the server's address, so the TurnDgram treats it as server
    // traffic.
    server.sendTo(io::PacketBufs{1, &p}, muxAddress);
  }

  io::UdpDgram server{io::IpInfo(0, true, AF_INET)};
  io::IpInfo muxAddress;
  std::unique_ptr<TurnDgram> turn;
  std::vector<std::vector<uint8_t>> datagrams;
};

TEST_F(TurnDgramLocalTest, ChannelNumbersAndChannelDataFraming) {
  io::UdpDgram p3{io::IpInfo(0, true, AF_INET)};
  io::UdpDgram p4{io::IpInfo(0, true, AF_INET)};
  for (io::UdpDgram* d : {&peer, &otherPort, &p3})
    turn->createChannel(addressOf(*d));
  std::vector<StunMessage> binds;
  ASSERT_TRUE(runUntil([&] {
    for (StunMessage& m : requests())
      binds.push_back(std::move(m));
    return binds.size() >= 3;
  }));
  EXPECT_EQ(channelOf(binds[0]), 0x4000u);
  EXPECT_EQ(channelOf(binds[2]), 0x4002u);
  // 0x4001 is freed, yet the next channel takes 0x4003: numbers are not reused, and channelSlots
  // counts the deleted slot.
  turn->deleteChannel(0x4001);
  turn->createChannel(addressOf(p4));
  EXPECT_EQ(turn->channelSlots(), 4);
  EXPECT_EQ(turn->findChannel(addressOf(p4), false, false)->number(), 0x4003);

  const std::vector<uint8_t> twelve(12, 'x');
  // A ChannelData datagram: channel number, declared length, then filler up to total bytes, which
  // may be more or less than 4 + length.
  auto channelData = [&](uint16_t number, int length, int total) {
    std::vector<uint8_t> b = {uint8_t(number >> 8), uint8_t(number), uint8_t(length >> 8),
                              uint8_t(length)};
    b.resize(total, 'd');
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    bool delivered;
  } cases[] = {
      {"length 10 of 16", channelData(0x4000, 10, 16), true},
      {"length 20 of 16", channelData(0x4000, 20, 16), false},
      {"deleted channel", channelData(0x4001, 1, 5), false},
      {"index equal to the slots", channelData(0x4004, 1, 5), false},
      {"short header", {0x40, 0x00, 0x00}, false},
      {"third channel, unpadded", channelData(0x4002, 3, 7), true},
      {"type 2", {0x80, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = received.packets.size();
    fromServer(c.datagram);
    fromServer(channelData(0x4003, 0, 4));  // a marker behind it
    // The marker on the live channel 0x4003 is always delivered, so once it arrives the case
    // datagram has been handled; the extra 10 ms catches any late delivery.
    ASSERT_TRUE(runUntil([&] { return received.packets.size() >= before + 1; }));
    io::test::runFor(manager, 10);
    ASSERT_EQ(received.packets.size(), before + (c.delivered ? 2 : 1));
    if (c.delivered) {
      // A delivered payload has the declared length, for example 10 of the 12 bytes after the
      // header, the other 2 being padding.
      EXPECT_EQ(received.packets[before].first.size(), size_t(c.datagram[3]));
    }
  }
  EXPECT_EQ(received.packets[0].second, std::string(addressOf(peer).getEndpointText()));
  // Counting the markers, packets[6] is the third-channel case: the first and sixth cases each add
  // two packets, the others one.
  EXPECT_EQ(received.packets[6].second, std::string(addressOf(p3).getEndpointText()));
  // 0x80 puts 10 in the top two bits, neither STUN's 00 nor ChannelData's 01, so the datagram is
  // logged as type 2.
  EXPECT_TRUE(log.has("Received unexpected packet type 2"));

  // connect to a peer without a channel leaves none at all.
  io::UdpDgram stranger{io::IpInfo(0, true, AF_INET)};
  EXPECT_EQ(
      exceptionText([&] { turn->connect(addressOf(stranger)); }),
      std::string("No TURN channel for peer address ") + addressOf(stranger).getEndpointText());
  for (io::UdpDgram* d : {&peer, &p3, &p4})
    EXPECT_EQ(turn->findChannel(addressOf(*d), false, false), nullptr);
}

TEST_F(TurnDgramLocalTest, SkippedPeers) {
  const io::IpInfo privatePeer = io::IpInfo::fromNumericText("192.168.1.20", 5000);
  turnSkipSubnets.unset(10, true);  // the default list
  turn->createChannel(privatePeer);
  EXPECT_EQ(turn->channelSlots(), 0);
  EXPECT_TRUE(log.has("Skipping createChannel to peer 192.168.1.20 in invalid subnet"));
  turnSkipSubnets.setFromString("", 10);
  turn->createChannel(privatePeer);
  EXPECT_EQ(turn->channelSlots(), 1);

  turnSkipSubnets.setFromString("10.0.0.0/8,no-subnet", 10);
  EXPECT_TRUE(log.has("Ignoring bad netmask 'no-subnet'"));
  turn->createChannel(io::IpInfo::fromNumericText("10.1.2.3", 5000));
  turn->createChannel(io::IpInfo::fromNumericText("11.1.2.3", 5000));
  EXPECT_EQ(turn->channelSlots(), 2);

  // A remote candidate of the other family gets no channel.
  turn->createChannel(io::IpInfo::fromNumericText("2001:db8::1", 5000));
  EXPECT_EQ(turn->channelSlots(), 2);
}

TEST_F(TurnDgramLocalTest, SizesAndRate) {
  // Unconnected, the socket assumes a 1000-byte path.
  EXPECT_EQ(turn->getMaxPayload(), 1000 - 28 - 4);
  // The rate drops by the ChannelData header's share of each full payload: 1000000 * 4 / 968 =
  // 4132 in integer arithmetic, leaving 995868.
  EXPECT_EQ(turn->getBandwidth(), 1000000 - 1000000 * 4 / 968);
  turn->setPayloadEstimate(600);
  EXPECT_EQ(turn->getPayloadEstimate(), 600);
  turn->setRtt(1234);
  EXPECT_EQ(turn->getRtt(), 1234);
  EXPECT_EQ(exceptionText([&] { turn->receive(); }), "unsupported");
  EXPECT_EQ(exceptionText([&] { turn->setHandler(nullptr); }), "unsupported");
  // Larger than one ChannelData message.
  turn->createChannel(addressOf(peer));
  std::string big(1497, 'b');
  EXPECT_THROW(sendTo(*turn, big, addressOf(peer)), rdr::OutStreamFull);
}

// Unanswered transactions under a hand-driven clock: 7 transmissions at 0, 0.5, 1.5, 3.5, 7.5,
// 15.5 and 31.5 s, given up at 63.5 s.
TEST_F(TurnDgramLocalTest, GivesUpAfterSevenTransmissions) {
  // Deleting the fixture's TurnDgram sends a final Refresh, which is drained so it is not counted
  // below.
  turn.reset();
  requests();  // the last Refresh of the fixture's allocation
  plat::ManualClock clock;
  Allocation a;
  a.socket = UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
  a.relayed = io::IpInfo::fromNumericText("127.0.0.1", 40000);
  a.lifetime = 600;
  turn = makeTurn(a, addressOf(server));

  const int64_t start = clock.now();
  std::vector<std::pair<int64_t, unsigned>> sent;  // ms, method
  // Advances the clock 250 ms at a time, handles one round of events, and records each request
  // with its send time in whole ms and its method.
  auto runTo = [&](int64_t ms) {
    while (clock.now() < start + ms * plat::kTicksPerMs) {
      clock.advanceMs(250);
      manager.getMessage(nullptr, 0);
      for (StunMessage& m : requests())
        sent.emplace_back((clock.now() - start) / plat::kTicksPerMs, m.method);
    }
  };
  // The first ChannelBind leaves at once, before the clock moves.
  turn->createChannel(addressOf(peer));
  for (StunMessage& m : requests())
    sent.emplace_back(0, m.method);
  runTo(63000);
  // Giving up happens at 63.5 s: still bound at 63 s, gone by 64 s.
  EXPECT_TRUE(turn->findChannel(addressOf(peer), false, false));
  runTo(64000);
  EXPECT_FALSE(turn->findChannel(addressOf(peer), false, false));
  // 16384 is channel 0x4000.
  EXPECT_TRUE(log.has("ChannelBind timed out for channel 16384"));
  const std::vector<std::pair<int64_t, unsigned>> expectedBinds = {
      {0, StunChannelBind},    {500, StunChannelBind},  {1500, StunChannelBind},
      {3500, StunChannelBind}, {7500, StunChannelBind}, {15500, StunChannelBind},
      {31500, StunChannelBind}};
  EXPECT_EQ(sent, expectedBinds);

  // The allocation is refreshed after half its lifetime, then given up the same way.
  sent.clear();
  // 300000 ms is half the 600 s lifetime; the Refresh goes unanswered and follows the same
  // seven-step schedule from there.
  runTo(300000 + 63000);
  EXPECT_TRUE(turn->allocated());
  runTo(300000 + 64000);
  EXPECT_FALSE(turn->allocated());
  EXPECT_TRUE(log.has("Refresh timed out, allocation lost"));
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0], std::make_pair(int64_t(300000), unsigned(StunRefresh)));
  // The seventh Refresh leaves 31.5 s after the first.
  EXPECT_EQ(sent[6].first, 300000 + 31500);
  EXPECT_EQ(exceptionText([&] { sendTo(*turn, "x", addressOf(peer)); }), "TURN allocation lost");
}

}  // namespace

/*
 * Tests PortDgram and DgramPortSwitch over an in-memory QueueDgram. The switch is the wire's
 * handler: each datagram it reads is split by its first four bytes (source then destination port,
 * as withPorts builds them) and handed to the matching acceptor, or counted as unclaimed.
 * PortDgram registers its port pair while it has a handler, prepends its ports on send, and takes
 * the four header bytes off the wire's size and rate figures. arrive() queues a datagram and
 * notifies the switch at once, so each test checks results right after the call.
 */
#include <io/PortDgram.h>

#include <io/testing/LossyLink.h>
#include <io/testing/QueueDgram.h>

#include <plat/BaseParameters.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace io {
namespace {

using testing::QueueDgram;

std::string str(Packet p) {
  return std::string(reinterpret_cast<const char*>(p.data), p.length);
}

Packet pk(const std::string& s) {
  return Packet{static_cast<int>(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
}

// Ports go out as 16-bit big-endian values, e.g. 5004 becomes the bytes 0x13 0x8C.
std::string withPorts(int source, int dest, const std::string& payload) {
  std::string s = {char(source >> 8), char(source), char(dest >> 8), char(dest)};
  return s + payload;
}

// Records what it reads; reads as often as asked.
struct Reader : DgramHandler {
  void dgramReadable(Dgram* from) override {
    for (int i = 0; i < readsPerCall; ++i) {
      Packet p = from->receive();
      got.push_back(p.data ? str(p) : "<none>");
    }
  }
  int readsPerCall = 1;
  std::vector<std::string> got;
};

struct Recorder : PacketAcceptor {
  void packetReceived(Packet p) override { got.push_back(str(p)); }
  void receiveError(const plat::Exception& e) override { errors.push_back(e.str()); }
  std::vector<std::string> got;
  std::vector<std::string> errors;
};

class PortDgramTest : public ::testing::Test {
 protected:
  void arrive(const std::string& datagram) {
    wire->queue.push_back(datagram);
    wire->handler->dgramReadable(wire);
  }

  QueueDgram wireEnd;
  QueueDgram* wire = &wireEnd;
  // Declared after wire so the switch is built with the pointer already set.
  plat::SharedPtr<DgramPortSwitch> sw{new DgramPortSwitch(wire)};
};

TEST_F(PortDgramTest, SendAddsPortHeader) {
  PortDgram port(sw, 5004, 5005);
  std::string a = "ab", b = "cde";
  Packet bufs[] = {pk(a), pk(b)};
  port.send(PacketBufs{2, bufs});
  // An empty send still produces a datagram that is only the four-byte header.
  port.send(PacketBufs{});
  ASSERT_EQ(wire->sent.size(), 2u);
  EXPECT_EQ(wire->sent[0], withPorts(5004, 5005, "abcde"));
  EXPECT_EQ(wire->sent[1], withPorts(5004, 5005, ""));
}

TEST_F(PortDgramTest, SizesRateAndNames) {
  PortDgram port(sw, 5004, 5004);
  wire->maxPayload = 1472;
  // 1472 on the wire leaves 1468 after the four-byte header, and an estimate of 1000 goes down as
  // 1004.
  EXPECT_EQ(port.getMaxPayload(), 1468);
  port.setPayloadEstimate(1000);
  EXPECT_EQ(wire->estimate, 1004);
  EXPECT_EQ(port.getPayloadEstimate(), 1000);
  wire->maxPayload = 2;
  wire->estimate = 3;
  // Wire figures below 4 give 0, not a negative size.
  EXPECT_EQ(port.getMaxPayload(), 0);
  EXPECT_EQ(port.getPayloadEstimate(), 0);
  EXPECT_EQ(port.getBandwidth(), -1);
  wire->bandwidth = 1472000;
  wire->maxPayload = 1472;
  // The rate is cut by the header's share of a full payload: 1472000 * 4 / 1468 is 4010 in integer
  // arithmetic, giving 1467990.
  EXPECT_EQ(port.getBandwidth(), 1472000 - 1472000 * 4 / 1468);
  // With no payload figure the header's share is unknown: the rate passes unchanged.
  wire->maxPayload = 0;
  EXPECT_EQ(port.getBandwidth(), 1472000);
  EXPECT_STREQ(port.getPeerName(), "peer::1");
  EXPECT_STREQ(port.getPeerEndpoint(), "peer::1");
  EXPECT_STREQ(port.getLocalEndpoint(), "local::2");
}

TEST_F(PortDgramTest, ReceiveOnlyInsideTheCall) {
  PortDgram port(sw, 5004, 5004);
  Reader reader;
  reader.readsPerCall = 2;
  port.setHandler(&reader);
  arrive(withPorts(5004, 5004, "media"));
  arrive(withPorts(5004, 5004, ""));
  // With two reads per call, each arrival yields its datagram and then nothing, so a datagram can
  // only be read while the switch is calling the handler.
  EXPECT_EQ(reader.got, (std::vector<std::string>{"media", "<none>", "", "<none>"}));
  EXPECT_EQ(port.receive().data, nullptr);

  // Without a handler the pair is not registered, and the datagram goes nowhere.
  port.setHandler(nullptr);
  arrive(withPorts(5004, 5004, "lost"));
  EXPECT_EQ(reader.got.size(), 4u);
  EXPECT_EQ(sw->unclaimed(), 1);
}

TEST_F(PortDgramTest, UnreadDatagramIsLost) {
  PortDgram port(sw, 5004, 5004);
  Reader reader;
  reader.readsPerCall = 0;
  port.setHandler(&reader);
  arrive(withPorts(5004, 5004, "x"));
  // The handler read nothing during the call, and afterwards the datagram is no longer available.
  EXPECT_EQ(port.receive().data, nullptr);
}

TEST_F(PortDgramTest, DemultiplexingRules) {
  Recorder any, exact;
  sw->addAcceptor(&any, 9899, 0, true);
  arrive(withPorts(9899, 9899, "a"));
  arrive(withPorts(1234, 9899, "b"));
  sw->addAcceptor(&exact, 9899, 1234, true);
  sw->addAcceptor(&exact, 9899, 1234, true);  // the same again is harmless
  arrive(withPorts(1234, 9899, "c"));
  arrive(withPorts(4321, 9899, "d"));
  arrive(withPorts(9899, 5004, "e"));
  arrive("ab");
  // Acceptors get the whole datagram, header included. The wildcard acceptor at 9899 takes any
  // source not claimed by an exact pair. 'e' is for another port and "ab" is too short for a
  // header, which is why there are two unclaimed.
  EXPECT_EQ(any.got,
            (std::vector<std::string>{withPorts(9899, 9899, "a"), withPorts(1234, 9899, "b"),
                                      withPorts(4321, 9899, "d")}));
  EXPECT_EQ(exact.got, (std::vector<std::string>{withPorts(1234, 9899, "c")}));
  EXPECT_EQ(sw->unclaimed(), 2);
  sw->addAcceptor(nullptr, 9899, 1234, false);
  arrive(withPorts(1234, 9899, "f"));
  // Once the exact pair is removed, its traffic falls back to the wildcard acceptor.
  EXPECT_EQ(any.got.back(), withPorts(1234, 9899, "f"));
  sw->addAcceptor(nullptr, 9899, 0, false);
}

TEST_F(PortDgramTest, DestructionUnregisters) {
  Reader reader;
  {
    PortDgram port(sw, 5004, 5004);
    port.setHandler(&reader);
  }
  arrive(withPorts(5004, 5004, "late"));
  EXPECT_TRUE(reader.got.empty());
  EXPECT_EQ(sw->unclaimed(), 1);
}

// A busy path is read a batch at a time; the link tells the switch again while datagrams wait.
TEST(DgramPortSwitch, ReadsInBatches) {
  testing::SimClock sim;
  testing::LossyLink link(testing::LinkConfig{}, testing::LinkConfig{});
  DgramPortSwitch sw(link.b());
  Recorder acceptor;
  sw.addAcceptor(&acceptor, 9899, 0, true);
  plat::params::dgramBatchSize.setValue(2, plat::kPriorityPreference);
  for (int i = 0; i < 5; ++i) {
    std::string d = withPorts(9899, 9899, std::to_string(i));
    Packet p = pk(d);
    link.a()->send(PacketBufs{1, &p});
  }
  sim.runFor(10'000);
  // The batch size is process-wide, so it is set back before any assertion can end the test early.
  plat::params::dgramBatchSize.setValue(20, plat::kPriorityPreference);
  ASSERT_EQ(acceptor.got.size(), 5u);
  EXPECT_EQ(acceptor.got[4], withPorts(9899, 9899, "4"));
  sw.addAcceptor(nullptr, 9899, 0, false);
}

TEST(PortDgramDeath, TakenPairIsFatal) {
  QueueDgram wire;
  DgramPortSwitch sw(&wire);
  Recorder a, b;
  sw.addAcceptor(&a, 1, 2, true);
  // A different acceptor for an already registered pair ends the process, unlike re-adding the
  // same acceptor.
  EXPECT_DEATH(sw.addAcceptor(&b, 1, 2, true), "already taken");
}

}  // namespace
}  // namespace io

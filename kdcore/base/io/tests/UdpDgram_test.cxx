#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/tests/NetNamespace.h>
#include <plat/BaseParameters.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace io {
namespace {

// A view of s, which must outlive the packet (string literals do).
Packet bytes(std::string_view s) {
  return Packet{static_cast<int>(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
}

void sendOne(UdpDgram& from, const IpInfo& to, std::string_view payload) {
  const Packet piece = bytes(payload);
  from.sendTo(PacketBufs{1, &piece}, to);
}

// Waits until a datagram, or an error the system holds for the socket, is there to read: false
// when nothing came within the tests' wait cap.
bool awaitArrival(const UdpDgram& d) {
  pollfd p{d.socket, POLLIN, 0};
  return poll(&p, 1, plat::test::kWaitCapMs) == 1;
}

// Waits for a datagram on a loopback socket.
Packet receiveWait(UdpDgram& d, IpInfo* from = nullptr, PktInfo* info = nullptr) {
  for (int i = 0; i < 200; i++) {
    Packet p = d.receiveFrom(from, info);
    if (p.length || !awaitArrival(d)) return p;
  }
  return Packet{};
}

class UdpDgramTest : public ::testing::Test {
 protected:
  FdManager manager;
  UdpDgram a{IpInfo(0, true, AF_INET)};
  UdpDgram b{IpInfo(0, true, AF_INET)};
  IpInfo bAddr{b.socket, true};
};

TEST_F(UdpDgramTest, NothingWaitingIsAnEmptyPacket) {
  const Packet p = b.receive();
  EXPECT_EQ(p.length, 0);
  EXPECT_EQ(p.data, nullptr);
}

// A datagram that exactly fills the buffer is whole and must come through; only a datagram
// that was really cut is dropped, and the buffer then grows to take it next time.
TEST_F(UdpDgramTest, ReceiveBufferGrowsOnlyForCutDatagrams) {
  const std::string exact(UdpDgram::kFirstBuffer, 'x');
  sendOne(a, bAddr, exact);
  Packet p = receiveWait(b);
  EXPECT_EQ(p.length, UdpDgram::kFirstBuffer);
  EXPECT_EQ(b.receiveBufferSize(), UdpDgram::kFirstBuffer);

  const std::string big(3000, 'y');
  sendOne(a, bAddr, big);
  sendOne(a, bAddr, "");  // empty datagrams are never returned
  sendOne(a, bAddr, big);
  p = receiveWait(b);
  EXPECT_EQ(b.receiveBufferSize(), 4096);
  ASSERT_EQ(p.length, 3000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), 3000), big);
}

TEST_F(UdpDgramTest, GatherListIsOneDatagram) {
  const std::vector<std::string> pieces = {"a", "bc", "", "def", "g", "hi", "jkl"};
  std::vector<Packet> bufs;
  for (const std::string& s : pieces)
    bufs.push_back(bytes(s));
  a.sendTo(PacketBufs{static_cast<int>(bufs.size()), bufs.data()}, bAddr);
  IpInfo from;
  const Packet p = receiveWait(b, &from);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), p.length), "abcdefghijkl");
  EXPECT_TRUE(from.equals(IpInfo(a.socket, true)));
}

TEST_F(UdpDgramTest, PacketInformationNamesTheLocalAddress) {
  UdpDgram wild(AF_INET, -1);
  wild.setPktInfo(true);
  EXPECT_TRUE(wild.pktInfoEnabled());
  IpInfo wildAddr(wild.socket, true);
  IpInfo target = IpInfo::fromNumericText("127.0.0.1", wildAddr.getPort());
  sendOne(a, target, "hello");
  PktInfo info;
  ASSERT_EQ(receiveWait(wild, nullptr, &info).length, 5);
  ASSERT_EQ(info.family(), AF_INET);
  EXPECT_STREQ(IpInfo::fromPktInfo(info, 9).getEndpointText(), "127.0.0.1::9");

  // Sent back from that address through the control message.
  IpInfo aAddr(a.socket, true);
  const Packet reply = bytes("back");
  wild.sendTo(PacketBufs{1, &reply}, aAddr, &info);
  IpInfo from;
  ASSERT_EQ(receiveWait(a, &from).length, 4);
  EXPECT_STREQ(from.getHostText(), "127.0.0.1");

  // A socket bound to one address refuses to send from another.
  PktInfo other;
  other.set(IpInfo::fromNumericText("127.0.0.2", 0), 0);
  b.setPktInfo(true);
  EXPECT_THROW(b.sendTo(PacketBufs{1, &reply}, aAddr, &other), plat::Exception);
}

TEST_F(UdpDgramTest, RefusedDestinationsAndPeers) {
  struct Case {
    const char* address;
    int port;
    const char* error;
  };
  const Case cases[] = {
      {"239.1.2.3", 5000, "Bad UDP address 239.1.2.3::5000"},
      {"[ff02::1]", 5000, "Bad UDP address [ff02::1]::5000"},
      {"127.0.0.1", 53, "Bad UDP port 127.0.0.1::53"},
  };
  for (const Case& c : cases) {
    try {
      UdpDgram::checkDestination(IpInfo::fromNumericText(c.address, c.port));
      ADD_FAILURE() << c.address;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }
  EXPECT_NO_THROW(UdpDgram::checkDestination(IpInfo::fromNumericText("127.0.0.1", 1024)));

  const Packet p = bytes("x");
  EXPECT_THROW(a.send(PacketBufs{1, &p}), plat::Exception);
  a.connect(bAddr);
  EXPECT_NO_THROW(a.send(PacketBufs{1, &p}));
  EXPECT_NO_THROW(a.sendTo(PacketBufs{1, &p}, bAddr));
  EXPECT_THROW(a.sendTo(PacketBufs{1, &p}, IpInfo(a.socket, true)), plat::Exception);
  EXPECT_STREQ(a.getPeerEndpoint(), bAddr.getEndpointText());
  EXPECT_EQ(receiveWait(b).length, 1);

  // A datagram to a closed port comes back as a refusal on the next receive.
  int closedPort;
  {
    UdpDgram gone(IpInfo(0, true, AF_INET));
    closedPort = IpInfo(gone.socket, true).getPort();
  }
  UdpDgram c(IpInfo(0, true, AF_INET));
  c.connect(IpInfo::fromNumericText("127.0.0.1", closedPort));
  c.send(PacketBufs{1, &p});
  int code = 0;
  for (int i = 0; i < 100 && !code; i++) {
    try {
      c.receive();
      awaitArrival(c);
    } catch (const plat::SystemException& e) {
      code = e.errorCode;
      EXPECT_EQ(std::string(e.str()).rfind("recvfrom()", 0), 0u) << e.str();
    }
  }
  EXPECT_EQ(code, ECONNREFUSED);
}

TEST_F(UdpDgramTest, MaxPayloadFollowsTheRoute) {
  EXPECT_EQ(b.getMaxPayload(), 972);
  UdpDgram v6(AF_INET6, -1);
  EXPECT_EQ(v6.getMaxPayload(), 1232);
  a.connect(bAddr);
  EXPECT_EQ(a.getMaxPayload(), 65536 - 28);  // the loopback interface
  // A dual-stack socket's IPv4 peer is routed as IPv4.
  EXPECT_EQ(IpInfo::fromNumericText("::ffff:127.0.0.1", 5000).getInterfaceMtu(), 65536);
}

// Simulated loss drops everything both ways without an error; the size limit drops only what
// exceeds it.
TEST_F(UdpDgramTest, LossRateAndSizeLimit) {
  plat::params::udpLossRate.setValue(100, plat::kPriorityPreference);
  plat::params::udpMtu.setValue(1200, plat::kPriorityPreference);
  UdpDgram lossy(IpInfo(0, true, AF_INET));
  plat::params::udpLossRate.unset(plat::kPriorityPreference, false);
  UdpDgram limited(IpInfo(0, true, AF_INET));
  plat::params::udpMtu.unset(plat::kPriorityPreference, false);

  EXPECT_NO_THROW(sendOne(lossy, bAddr, "lost"));
  sendOne(a, IpInfo(lossy.socket, true), "lost too");
  sendOne(limited, bAddr, std::string(1201, 'x'));
  sendOne(limited, bAddr, std::string(1200, 'y'));
  Packet p = receiveWait(b);
  EXPECT_EQ(p.length, 1200);
  // It came, and the loss rate dropped it.
  ASSERT_TRUE(awaitArrival(lossy));
  EXPECT_EQ(lossy.receive().length, 0);
  EXPECT_EQ(b.receive().length, 0);
}

// Two namespaces joined by a veth pair of MTU 1400: the payload limit follows the interface,
// and a datagram to a link-local address carries its arrival interface as scope.
TEST(UdpDgramNamespace, InterfaceMtuAndLinkLocalScope) {
  test::NetNamespace here, there;
  if (!here.ok() || !there.ok()) GTEST_SKIP() << plat::test::needsRoot("for network namespaces");
  ASSERT_TRUE(
      here.ip("link add v0 mtu 1400 type veth peer name v1 mtu 1400 netns " + there.name()));
  ASSERT_TRUE(here.ip("addr add 10.77.0.1/24 dev v0"));
  ASSERT_TRUE(here.ip("addr add fe80::1/64 dev v0 nodad"));
  ASSERT_TRUE(there.ip("addr add fe80::2/64 dev v1 nodad"));
  ASSERT_TRUE(here.ip("link set v0 up"));
  ASSERT_TRUE(there.ip("link set v1 up"));

  FdManager manager;
  std::unique_ptr<UdpDgram> receiver, sender;
  int hereIndex = 0, thereIndex = 0;
  here.run([&] {
    hereIndex = static_cast<int>(if_nametoindex("v0"));
    receiver = std::make_unique<UdpDgram>(AF_INET6, -1);
    UdpDgram v4(AF_INET, -1);
    v4.connect(IpInfo::fromNumericText("10.77.0.2", 5000));
    EXPECT_EQ(v4.getMaxPayload(), 1400 - 28);
    IpInfo peer = IpInfo::fromNumericText("fe80::2", 5000);
    reinterpret_cast<sockaddr_in6*>(peer.sockAddr())->sin6_scope_id = hereIndex;
    EXPECT_EQ(peer.getInterfaceMtu(), 1400);
  });
  there.run([&] {
    thereIndex = static_cast<int>(if_nametoindex("v1"));
    sender = std::make_unique<UdpDgram>(AF_INET6, -1);
  });
  receiver->setPktInfo(true);
  IpInfo target = IpInfo::fromNumericText("fe80::1", IpInfo(receiver->socket, true).getPort());
  reinterpret_cast<sockaddr_in6*>(target.sockAddr())->sin6_scope_id = thereIndex;
  // Neighbour discovery may hold the first datagram back a moment: send until one arrives.
  PktInfo info;
  IpInfo from;
  Packet p;
  for (int i = 0; i < 50 && !p.length; i++) {
    sendOne(*sender, target, "ll");
    p = receiveWait(*receiver, &from, &info);
  }
  ASSERT_EQ(p.length, 2);
  ASSERT_EQ(info.family(), AF_INET6);
  const IpInfo local = IpInfo::fromPktInfo(info, 7);
  EXPECT_TRUE(local.isLinkLocal());
  EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(local.sockAddr())->sin6_scope_id,
            static_cast<uint32_t>(hereIndex));
  EXPECT_TRUE(from.isLinkLocal());
}

struct Reader : DgramHandler {
  std::vector<int> lengths;
  void dgramReadable(Dgram* from) override {
    for (Packet p = from->receive(); p.length; p = from->receive())
      lengths.push_back(p.length);
  }
};

// A socket made while _UdpOffload has the value given.
std::unique_ptr<UdpDgram> socketWith(int offload) {
  udpOffload.setValue(offload, plat::kPriorityPreference);
  auto d = std::make_unique<UdpDgram>(IpInfo(0, true, AF_INET));
  udpOffload.unset(plat::kPriorityPreference, false);
  return d;
}

// Datagrams of the given sizes, each of two pieces, whose bytes name the datagram.
struct Batch {
  explicit Batch(const std::vector<int>& sizes, char tag = 'a') {
    for (size_t i = 0; i < sizes.size(); i++) {
      std::string s(static_cast<size_t>(sizes[i]), char(tag + i % 20));
      if (!s.empty()) s[0] = char(i);
      bytes.push_back(std::move(s));
    }
    for (const std::string& s : bytes) {
      const int half = static_cast<int>(s.size()) / 2;
      const auto* p = reinterpret_cast<const uint8_t*>(s.data());
      pieces.push_back({Packet{half, p}, Packet{static_cast<int>(s.size()) - half, p + half}});
    }
    for (const auto& two : pieces)
      lists.push_back(PacketBufs{2, two.data()});
  }
  std::vector<std::string> bytes;
  std::vector<std::array<Packet, 2>> pieces;
  std::vector<PacketBufs> lists;
};

// Everything that arrives at a socket that takes one datagram per call, so that it sees the
// datagrams as they are on the wire.
std::vector<std::string> drain(UdpDgram& d, size_t expected) {
  std::vector<std::string> got;
  for (int i = 0; i < 400 && got.size() < expected; i++) {
    Packet p = d.receive();
    if (!p.length) {
      if (!awaitArrival(d)) break;
      continue;
    }
    got.emplace_back(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.length));
  }
  return got;
}

// Whichever way the socket meets the system, a batch leaves as the same datagrams, runs of one
// size (offloaded as one send where the kernel can) as well as odd sizes, connected or not.
TEST(UdpDgramBatch, BatchesLeaveAsTheSameDatagrams) {
  FdManager manager;
  const Batch batch({1200, 1200, 1200, 1200, 800, 1200, 1200, 1, 1200, 1472, 1472, 1000});
  for (int offload : {UdpDgram::kOneByOne, UdpDgram::kBatches, UdpDgram::kSegmentation}) {
    SCOPED_TRACE(offload);
    auto sender = socketWith(offload);
    auto receiver = socketWith(UdpDgram::kOneByOne);
    EXPECT_EQ(sender->offload(), offload);
    EXPECT_FALSE(offload != UdpDgram::kSegmentation && sender->segmentation());
    const IpInfo to(receiver->socket, true);
    int sent = -1;
    sender->sendBatchTo(batch.lists.data(), static_cast<int>(batch.lists.size()), to, sent);
    EXPECT_EQ(sent, static_cast<int>(batch.lists.size()));
    EXPECT_EQ(drain(*receiver, batch.bytes.size()), batch.bytes);

    sender->connect(to);
    sender->sendBatch(batch.lists.data(), static_cast<int>(batch.lists.size()), sent);
    EXPECT_EQ(sent, static_cast<int>(batch.lists.size()));
    EXPECT_EQ(drain(*receiver, batch.bytes.size()), batch.bytes);
    EXPECT_EQ(receiver->receive().length, 0);
  }
}

// A datagram that cannot be sent stops the batch there: those before it arrive, it throws what
// send throws for it, and sent names it.
TEST(UdpDgramBatch, PartialBatchNamesTheDatagramThatFailed) {
  FdManager manager;
  const Batch batch({100, 100, 65600, 100});
  for (int offload : {UdpDgram::kOneByOne, UdpDgram::kBatches, UdpDgram::kSegmentation}) {
    SCOPED_TRACE(offload);
    auto sender = socketWith(offload);
    auto receiver = socketWith(UdpDgram::kOneByOne);
    sender->connect(IpInfo(receiver->socket, true));
    int sent = -1;
    EXPECT_THROW(sender->sendBatch(batch.lists.data(), 4, sent), DgramFragException);
    EXPECT_EQ(sent, 2);
    // Loopback delivers within the send: what is not there now never left.
    EXPECT_EQ(drain(*receiver, 2),
              std::vector<std::string>(batch.bytes.begin(), batch.bytes.begin() + 2));
    EXPECT_EQ(receiver->receive().length, 0);
  }
}

// Runs that two senders offload arrive coalesced where the kernel can, and come out as the
// datagrams that were sent, each with its own sender and packet information.
TEST(UdpDgramBatch, CoalescedArrivalsKeepTheirDatagramsAndSenders) {
  FdManager manager;
  auto receiver = socketWith(UdpDgram::kSegmentation);
  receiver->setPktInfo(true);
  auto one = socketWith(UdpDgram::kSegmentation);
  auto two = socketWith(UdpDgram::kSegmentation);
  const IpInfo to = IpInfo::fromNumericText("127.0.0.1", IpInfo(receiver->socket, true).getPort());
  const Batch fromOne({1400, 1400, 1400, 1400, 900}, 'a');
  const Batch fromTwo({700, 700, 700, 300, 700, 700}, 'A');
  int sent = 0;
  for (int round = 0; round < 3; round++) {
    one->sendBatchTo(fromOne.lists.data(), 5, to, sent);
    two->sendBatchTo(fromTwo.lists.data(), 6, to, sent);
  }
  std::vector<std::string> gotOne, gotTwo;
  for (int i = 0; i < 400 && gotOne.size() + gotTwo.size() < 33; i++) {
    IpInfo from;
    PktInfo info;
    Packet p = receiver->receiveFrom(&from, &info);
    if (!p.length) {
      if (!awaitArrival(*receiver)) break;
      continue;
    }
    ASSERT_EQ(info.family(), AF_INET);
    EXPECT_STREQ(IpInfo::fromPktInfo(info, 1).getHostText(), "127.0.0.1");
    std::string bytes(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.length));
    if (from.equals(IpInfo(one->socket, true))) {
      gotOne.push_back(bytes);
    } else {
      EXPECT_TRUE(from.equals(IpInfo(two->socket, true)));
      gotTwo.push_back(bytes);
    }
  }
  std::vector<std::string> wantOne, wantTwo;
  for (int round = 0; round < 3; round++) {
    wantOne.insert(wantOne.end(), fromOne.bytes.begin(), fromOne.bytes.end());
    wantTwo.insert(wantTwo.end(), fromTwo.bytes.begin(), fromTwo.bytes.end());
  }
  EXPECT_EQ(gotOne, wantOne);
  EXPECT_EQ(gotTwo, wantTwo);
}

// What a handler sends while it is told of arrivals leaves by the end of the pass, in order;
// datagrams the socket took in one call but the handler left are told again. An error of that
// batch is thrown by the next send.
TEST(UdpDgramBatch, RepliesDuringANotificationLeaveWhenItEnds) {
  struct Replier : DgramHandler {
    int told = 0;
    size_t perCall = 1;
    void dgramReadable(Dgram* from) override {
      told++;
      for (size_t i = 0; i < perCall; i++) {
        Packet p = from->receive();
        if (!p.length) return;
        // Two answers of different sizes, so that they are two messages.
        const Packet answers[2] = {Packet{p.length, p.data}, Packet{1, p.data}};
        from->send(PacketBufs{1, &answers[0]});
        from->send(PacketBufs{1, &answers[1]});
      }
    }
  };
  for (int offload : {UdpDgram::kOneByOne, UdpDgram::kSegmentation}) {
    SCOPED_TRACE(offload);
    FdManager manager;
    auto client = socketWith(UdpDgram::kOneByOne);
    auto server = socketWith(offload);
    client->connect(IpInfo(server->socket, true));
    server->connect(IpInfo(client->socket, true));
    Replier replier;
    server->setHandler(&replier);
    std::vector<std::string> asked;
    for (int i = 0; i < 5; i++) {
      asked.push_back(std::string(10 + i, char('k' + i)));
      const Packet p = bytes(asked.back());
      client->send(PacketBufs{1, &p});
    }
    std::vector<std::string> want;
    for (const std::string& a : asked) {
      want.push_back(a);
      want.push_back(a.substr(0, 1));
    }
    std::vector<std::string> got;
    for (int i = 0; i < 200 && got.size() < want.size(); i++) {
      manager.getMessage(nullptr, 20);
      for (Packet p = client->receive(); p.length; p = client->receive())
        got.emplace_back(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.length));
    }
    EXPECT_EQ(got, want);
    EXPECT_GE(replier.told, 5);

    server->setHandler(nullptr);
  }
}

// What a timer of the pass sends is held too and leaves, in order, when the pass ends; a socket
// whose handler goes lets it out at once. One call per datagram holds nothing.
TEST(UdpDgramBatch, SendsOfATimerLeaveWhenThePassEnds) {
  struct Sender : plat::Timer::Callback, DgramHandler {
    UdpDgram* server = nullptr;
    UdpDgram* client = nullptr;
    bool dropHandler = false;
    bool fired = false;
    std::vector<std::string> seenInPass;
    bool timerFired(plat::Timer*) override {
      fired = true;
      for (std::string_view s : {"one", "two", "three"}) {
        const Packet p = bytes(s);
        server->send(PacketBufs{1, &p});
      }
      if (dropHandler) server->setHandler(nullptr);
      for (Packet p = client->receive(); p.length; p = client->receive())
        seenInPass.emplace_back(reinterpret_cast<const char*>(p.data), size_t(p.length));
      return false;
    }
    void dgramReadable(Dgram*) override {}
  };
  const std::vector<std::string> all{"one", "two", "three"};
  struct Case {
    int offload;
    bool dropHandler;
    bool held;
  };
  for (const Case c :
       {Case{UdpDgram::kSegmentation, false, true}, Case{UdpDgram::kSegmentation, true, false},
        Case{UdpDgram::kOneByOne, false, false}}) {
    SCOPED_TRACE(c.offload * 10 + c.dropHandler);
    FdManager manager;
    auto client = socketWith(UdpDgram::kOneByOne);
    auto server = socketWith(c.offload);
    client->connect(IpInfo(server->socket, true));
    server->connect(IpInfo(client->socket, true));
    Sender sender;
    sender.server = server.get();
    sender.client = client.get();
    sender.dropHandler = c.dropHandler;
    server->setHandler(&sender);
    plat::Timer timer(&sender);
    timer.start(0);
    for (int i = 0; i < 200 && !sender.fired; i++)
      manager.getMessage(nullptr, 20);
    ASSERT_TRUE(sender.fired);
    std::vector<std::string> got = sender.seenInPass;
    EXPECT_EQ(got.empty(), c.held);
    while (got.size() < all.size()) {
      const Packet p = receiveWait(*client);
      if (!p.length) break;
      got.emplace_back(reinterpret_cast<const char*>(p.data), size_t(p.length));
    }
    EXPECT_EQ(got, all);
    server->setHandler(nullptr);
  }
}

TEST(UdpDgramBatch, AnErrorOfHeldRepliesIsThrownByTheNextSend) {
  struct Replier : DgramHandler {
    void dgramReadable(Dgram* from) override {
      for (Packet p = from->receive(); p.length; p = from->receive()) {
        const Packet answers[2] = {Packet{p.length, p.data}, Packet{1, p.data}};
        from->send(PacketBufs{1, &answers[0]});
        from->send(PacketBufs{1, &answers[1]});
        told++;
      }
    }
    int told = 0;
  };
  FdManager manager;
  auto client = socketWith(UdpDgram::kOneByOne);
  auto server = socketWith(UdpDgram::kSegmentation);
  client->connect(IpInfo(server->socket, true));
  server->connect(IpInfo(client->socket, true));
  const Packet p = bytes("ping");
  client->send(PacketBufs{1, &p});
  // The asker goes: the first answer meets its closed port, and the second the refusal.
  client.reset();
  Replier replier;
  server->setHandler(&replier);
  for (int i = 0; i < 200 && !replier.told; i++)
    manager.getMessage(nullptr, 20);
  ASSERT_EQ(replier.told, 1);
  try {
    server->send(PacketBufs{1, &p});
    ADD_FAILURE() << "no error";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, ECONNREFUSED);
    EXPECT_EQ(std::string(e.str()).rfind("send(", 0), 0u) << e.str();
  }
  server->setHandler(nullptr);
}

TEST_F(UdpDgramTest, HandlerIsToldOnTheLoop) {
  Reader reader;
  b.setHandler(&reader);
  sendOne(a, bAddr, "abc");
  for (int i = 0; i < 100 && reader.lengths.empty(); i++)
    manager.getMessage(nullptr, 20);
  EXPECT_EQ(reader.lengths, std::vector<int>{3});
  b.setHandler(nullptr);
}

}  // namespace
}  // namespace io

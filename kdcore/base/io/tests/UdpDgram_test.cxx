#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/tests/NetNamespace.h>
#include <plat/BaseParameters.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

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

// Waits (briefly) for a datagram on a loopback socket.
Packet receiveWait(UdpDgram& d, IpInfo* from = nullptr, PktInfo* info = nullptr) {
  for (int i = 0; i < 200; i++) {
    Packet p = d.receiveFrom(from, info);
    if (p.length) return p;
    usleep(1000);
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
      usleep(1000);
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
  EXPECT_EQ(receiveWait(lossy).length, 0);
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

/*
 * Checks IpInfo, the holder of one IPv4 or IPv6 socket address. It covers how IpInfo is built from
 * raw bytes, numeric text, a port with loopback or any, a sockaddr and a socket's own or peer
 * name. It also covers the texts IpInfo makes, such as a bracketed IPv6 host and an endpoint that
 * joins host and port with "::", and how those texts follow copies, port changes and assignment.
 * The tests then cover comparison and classification, the GetAddrInfo error, and the AddrInfo
 * list. NetMask parsing, errors and matching are checked last. Host texts and mask matching are
 * compared with Python's ipaddress module through runPython.
 */
#include <io/IpInfo.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace io {
namespace {

// Builds from text, then writes the scope id straight into the sockaddr_in6. It is meant only for
// IPv6 text, because the cast assumes that layout.
IpInfo v6(const char* text, int port, uint32_t scope = 0) {
  IpInfo info = IpInfo::fromNumericText(text, port);
  reinterpret_cast<sockaddr_in6*>(info.sockAddr())->sin6_scope_id = scope;
  return info;
}

TEST(IpInfo, TextsOfBothFamilies) {
  const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  IpInfo a(rdr::Span{16, bytes}, 443);
  EXPECT_EQ(a.getFamily(), AF_INET6);
  // An IPv6 address fills a whole sockaddr_in6, and length reports that size.
  EXPECT_EQ(a.length(), int(sizeof(sockaddr_in6)));
  EXPECT_STREQ(a.getEndpointText(), "[2001:db8::1]::443");
  EXPECT_STREQ(a.getHostText(), "[2001:db8::1]");
  // describe drops the brackets and adds the protocol in parentheses. A name given to it replaces
  // the host text.
  EXPECT_STREQ(a.describe("TCP").c_str(), "2001:db8::1::443 (TCP)");
  EXPECT_STREQ(a.describe("UDP", "relay.example").c_str(), "relay.example::443 (UDP)");

  IpInfo b = IpInfo::fromNumericText("192.0.2.1", 5000);
  EXPECT_EQ(b.getFamily(), AF_INET);
  EXPECT_EQ(b.getPort(), 5000);
  EXPECT_STREQ(b.getEndpointText(), "192.0.2.1::5000");
  // An IPv4 address is 4 bytes in binary form.
  EXPECT_EQ(b.getBinaryAddress().length, 4);

  // A copy builds its own texts; replacing the bytes drops the old ones.
  IpInfo c(b);
  EXPECT_STREQ(c.getHostText(), "192.0.2.1");
  // Changing the port rebuilds the endpoint text of the copy. Assigning a afterwards replaces the
  // family, host and port together.
  c.setPort(6000);
  EXPECT_STREQ(c.getEndpointText(), "192.0.2.1::6000");
  c = a;
  EXPECT_STREQ(c.getEndpointText(), "[2001:db8::1]::443");
}

TEST(IpInfo, NumericTextOnly) {
  // The brackets are optional on input; the host text comes back with them either way.
  EXPECT_STREQ(IpInfo::fromNumericText("[::1]", 0).getHostText(), "[::1]");
  EXPECT_STREQ(IpInfo::fromNumericText("::1", 0).getHostText(), "[::1]");
  // try/catch rather than EXPECT_THROW, so the code and texts of the exception can be checked.
  try {
    IpInfo::fromNumericText("localhost", 80);
    ADD_FAILURE() << "a host name is not a numeric address";
  } catch (const GetAddrInfoException& e) {
    EXPECT_STREQ(e.typeName(), "GetAddrInfo");
    EXPECT_EQ(e.code, EAI_NONAME);
    EXPECT_STREQ(e.userText(), "No such host is known");
    // str() starts with "getaddrinfo: ", while userText holds the readable message for EAI_NONAME.
    EXPECT_EQ(std::string(e.str()).rfind("getaddrinfo: ", 0), 0u) << e.str();
  }
  // An unclosed bracket is refused with plat::Exception.
  EXPECT_THROW(IpInfo::fromNumericText("[::1", 0), plat::Exception);
}

TEST(IpInfo, HostTextMatchesPython) {
  // The inputs cover a run of zeros to compress, uppercase hex, an all-zero address, an address
  // with no run to compress and plain IPv4.
  std::vector<std::string> inputs = {"2001:db8:0:0:1:0:0:1", "fe80::1",
                                     "2001:DB8::A",          "10.1.2.3",
                                     "0:0:0:0:0:0:0:0",      "2001:db8:1:2:3:4:5:6"};
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, ipaddress\n"
      "for line in sys.stdin:\n"
      "    a = ipaddress.ip_address(line.strip())\n"
      "    print(('[%s]' if a.version == 6 else '%s') % a.compressed)\n",
      inputs);
  // Stops the test if Python printed a different number of lines, so the loop below cannot index
  // past expected.
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(IpInfo::fromNumericText(inputs[i].c_str(), 1).getHostText(), expected[i]);
  }
  // The system writes mapped IPv4 addresses in their dotted form (Python does not).
  EXPECT_STREQ(IpInfo::fromNumericText("::ffff:c000:201", 1).getHostText(), "[::ffff:192.0.2.1]");
}

TEST(IpInfo, Comparisons) {
  // equals compares the address, port and scope id; sameAddress ignores the port.
  EXPECT_TRUE(v6("fe80::1", 1, 2).equals(v6("fe80::1", 1, 2)));
  EXPECT_FALSE(v6("fe80::1", 1, 2).equals(v6("fe80::1", 1, 3)));
  EXPECT_FALSE(v6("fe80::1", 1, 2).equals(v6("fe80::1", 2, 2)));
  EXPECT_TRUE(v6("fe80::1", 1, 2).sameAddress(v6("fe80::1", 2, 2)));
  // An IPv4-mapped IPv6 address is not the same as the plain IPv4 one, since the families differ.
  EXPECT_FALSE(IpInfo::fromNumericText("::ffff:10.0.0.1", 1)
                   .sameAddress(IpInfo::fromNumericText("10.0.0.1", 1)));

  struct Case {
    const char* text;
    bool any, loopback, linkLocal;
  } cases[] = {
      {"127.0.0.1", false, true, false}, {"127.0.0.2", false, false, false},
      {"::1", false, true, false},       {"0.0.0.0", true, false, false},
      {"::", true, false, false},        {"169.254.9.9", false, false, true},
      {"fe80::5", false, false, true},   {"febf::5", false, false, true},
      {"fec0::1", false, false, false},  {"192.0.2.1", false, false, false},
  };
  for (const Case& c : cases) {
    IpInfo info = IpInfo::fromNumericText(c.text, 0);
    EXPECT_EQ(info.isAny(), c.any) << c.text;
    EXPECT_EQ(info.isLoopback(), c.loopback) << c.text;
    EXPECT_EQ(info.isLinkLocal(), c.linkLocal) << c.text;
  }

  // A port with true gives the loopback address of the family, and with false the any address.
  // AF_UNIX is refused.
  EXPECT_STREQ(IpInfo(7, true, AF_INET6).getEndpointText(), "[::1]::7");
  EXPECT_STREQ(IpInfo(7, false, AF_INET).getEndpointText(), "0.0.0.0::7");
  EXPECT_THROW(IpInfo(7, false, AF_UNIX), plat::Exception);
  sockaddr_in sin{};
  sin.sin_family = AF_UNIX;
  // The sockaddr constructor checks both the family and that the length covers a sockaddr_in; 12
  // bytes is too short.
  EXPECT_THROW(IpInfo(reinterpret_cast<sockaddr*>(&sin), int(sizeof sin)), plat::Exception);
  sin.sin_family = AF_INET;
  EXPECT_THROW(IpInfo(reinterpret_cast<sockaddr*>(&sin), 12), plat::Exception);
}

TEST(IpInfo, SocketNames) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  // Port 0 on loopback, so bind picks a free port, which the socket's local name then shows.
  IpInfo any(0, true, AF_INET);
  ASSERT_EQ(::bind(s, any.sockAddr(), any.length()), 0);
  IpInfo local(s, true);
  EXPECT_TRUE(local.isLoopback());
  EXPECT_GT(local.getPort(), 0);
  try {
    // false asks for the peer's name, and an unconnected socket fails with ENOTCONN.
    IpInfo peer(s, false);
    ADD_FAILURE() << "an unconnected socket has no peer";
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, ENOTCONN);
  }
  ::close(s);
}

TEST(IpInfo, AddrInfoListOwnsItsAddresses) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  AddrInfo* list = nullptr;
  ASSERT_EQ(getAddrInfo("192.0.2.9", "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  // Each entry's addr points into its own storage, so the address lives as long as the list entry.
  EXPECT_EQ(reinterpret_cast<void*>(list->addr), reinterpret_cast<void*>(&list->storage));
  EXPECT_STREQ(IpInfo(list->addr, int(list->addrlen)).getEndpointText(), "192.0.2.9::80");
  freeAddrInfo(list);

  // A non-null value set beforehand shows that a failed lookup resets the list to nullptr.
  // freeAddrInfo takes null without harm.
  list = reinterpret_cast<AddrInfo*>(1);
  EXPECT_NE(getAddrInfo("no such host", nullptr, &hints, &list), 0);
  EXPECT_EQ(list, nullptr);
  freeAddrInfo(nullptr);
}

TEST(NetMask, Table) {
  // Missing octets count as zero, a dotted mask equals its prefix length, and host bits in the
  // address do not affect ==.
  EXPECT_TRUE(NetMask("10.0.0.0/8") == NetMask("10/8"));
  EXPECT_TRUE(NetMask("10.0.0.0/8") == NetMask("10.1.2.3/255.0.0.0"));

  struct Case {
    const char* mask;
    const char* address;
    bool matches;
  } cases[] = {
      {"10.0.0.0/8", "10.200.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168", "192.168.0.0", true},
      {"192.168", "192.168.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "fec0::1", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},
      {"::/0", "10.0.0.1", false},
      {"", "10.0.0.1", true},
      {"", "::1", true},
      {"0.0.0.0/0", "1.2.3.4", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetMask(c.mask).matches(c.address), c.matches) << c.mask << " " << c.address;
  }
  // Even the empty mask parses the address it is given, so a host name raises
  // GetAddrInfoException.
  EXPECT_THROW(NetMask("").matches("host.example"), GetAddrInfoException);

  struct Bad {
    const char* mask;
    const char* message;
  } bad[] = {
      {"10.0.0.0/33", "Bad IP mask"},
      {"10.0.0.0/x", "Bad IP mask"},
      {"fe80::/129", "Bad IP mask"},
      {"10.0.0.0/ffff::", "Mismatched IP mask"},
      {"fe80::/255.0.0.0", "Mismatched IP mask"},
      {"1.2.3.256", "Bad IP address/mask"},
      {"1..2", "Bad IP address/mask"},
      {"/8", "Bad IP address/mask"},
      {"-1.2.3.4", "Bad IP address/mask"},
      {"fe80::zz", "Bad IP address/mask"},
  };
  for (const Bad& b : bad) {
    try {
      NetMask m(b.mask);
      ADD_FAILURE() << b.mask;
    } catch (const NetMask::Exception& e) {
      EXPECT_STREQ(e.str(), b.message) << b.mask;
      EXPECT_STREQ(e.typeName(), "");
    }
  }
}

TEST(NetMask, MatchesPython) {
  std::vector<std::string> cases = {
      "10.0.0.0/8 10.255.1.1",          "172.16.0.0/12 172.32.0.1",
      "172.16.0.0/12 172.31.255.1",     "2001:db8::/32 2001:db8:ffff::1",
      "2001:db8::/33 2001:db8:8000::1", "192.0.2.0/31 192.0.2.1",
      "fe80::/10 febf:ffff::1",         "0.0.0.0/1 128.0.0.1"};
  // strict=False lets the network carry host bits, as NetMask allows. The cases sit on the edges
  // of their prefixes.
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, ipaddress\n"
      "for line in sys.stdin:\n"
      "    net, addr = line.split()\n"
      "    print(int(ipaddress.ip_address(addr) in ipaddress.ip_network(net, strict=False)))\n",
      cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Splits each case at its first space into network and address.
    std::string net = cases[i].substr(0, cases[i].find(' '));
    std::string addr = cases[i].substr(cases[i].find(' ') + 1);
    EXPECT_EQ(NetMask(net.c_str()).matches(addr.c_str()) ? "1" : "0", expected[i]) << cases[i];
  }
}

}  // namespace
}  // namespace io

/*
 * Checks LinkInfo::list and getLocalAddresses in a private network namespace made with ip netns,
 * skipping the test when it cannot be made without root. A veth that is up with carrier, a link
 * left down and a link up without carrier each get addresses beside loopback. The test checks the
 * name, MTU, flags and addresses reported, and which addresses getLocalAddresses keeps for each
 * family. A Python filter over the JSON from ip addr must then choose the same set. A namespace
 * with only loopback up must give an empty list.
 */
#include <io/LinkInfo.h>

#include "NetNamespace.h"

#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace io {
namespace {

// Host texts in list order.
std::vector<std::string> hosts(const IpInfoList& list) {
  std::vector<std::string> out;
  for (const IpInfo& a : list.addresses)
    out.push_back(a.getHostText());
  return out;
}

// An adapter that is up, one that is down and one without carrier (a veth whose peer is down),
// each with addresses, beside loopback.
TEST(LinkInfo, LocalAddressesKeepOnlyOperationalNonLoopback) {
  test::NetNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << plat::test::needsRoot("for ip netns");
  ASSERT_TRUE(ns.ip("link set lo up"));
  // eth7's peer is brought up, so eth7 has carrier. down0 is never set up. nocar0 is up, but its
  // peer stays down, so it has no carrier.
  ASSERT_TRUE(ns.ip("link add eth7 type veth peer name eth7p"));
  ASSERT_TRUE(ns.ip("link set eth7p up"));
  ASSERT_TRUE(ns.ip("link set eth7 mtu 1400 up"));
  ASSERT_TRUE(ns.ip("addr add 192.0.2.10/24 dev eth7"));
  ASSERT_TRUE(ns.ip("addr add 169.254.7.7/16 dev eth7"));
  // nodad skips duplicate address detection, so the IPv6 addresses are usable at once.
  ASSERT_TRUE(ns.ip("addr add 2001:db8::10/64 dev eth7 nodad"));
  ASSERT_TRUE(ns.ip("addr add fe80::1/64 dev eth7 nodad"));
  ASSERT_TRUE(ns.ip("link add down0 type veth peer name down1"));
  ASSERT_TRUE(ns.ip("addr add 198.51.100.1/24 dev down0"));
  ASSERT_TRUE(ns.ip("link add nocar0 type veth peer name nocar1"));
  ASSERT_TRUE(ns.ip("link set nocar0 up"));
  ASSERT_TRUE(ns.ip("addr add 203.0.113.1/24 dev nocar0"));

  std::vector<std::string> got;
  ns.run([&] {
    // The kernel reports a link as running a moment after it comes up.
    std::vector<LinkInfo> links;
    // Polls up to 100 times, 20 ms apart, until eth7 shows kUp. After that it goes on anyway, and
    // the checks below fail.
    for (int i = 0; i < 100; i++) {
      links = LinkInfo::list();
      if (std::any_of(links.begin(), links.end(), [](const LinkInfo& l) {
            return !std::strcmp(l.name, "eth7") && (l.flags & LinkInfo::kUp);
          }))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Entries are looked up by address text, not by link name.
    auto find = [&](const char* host) {
      return std::find_if(links.begin(), links.end(), [&](const LinkInfo& l) {
        return std::string(l.address.getHostText()) == host;
      });
    };
    auto eth = find("192.0.2.10");
    ASSERT_NE(eth, links.end());
    EXPECT_STREQ(eth->name, "eth7");
    EXPECT_EQ(eth->mtu, 1400);
    // kUp means up and running: nocar0 is set up, yet it lacks kUp below because it has no
    // carrier.
    EXPECT_EQ(eth->flags, LinkInfo::kUp | LinkInfo::kMulticast);
    auto lo = find("127.0.0.1");
    ASSERT_NE(lo, links.end());
    EXPECT_EQ(lo->flags & (LinkInfo::kUp | LinkInfo::kLoopback),
              LinkInfo::kUp | LinkInfo::kLoopback);
    auto nocar = find("203.0.113.1");
    ASSERT_NE(nocar, links.end());
    EXPECT_EQ(nocar->flags & LinkInfo::kUp, 0);

    // Family 0 gives both families. The IPv4 link-local address stays while fe80::1 is dropped,
    // and down0, nocar0 and loopback are left out.
    const IpInfoList all = getLocalAddresses(0);
    EXPECT_STREQ(all.hostName.c_str(), "localhost");
    got = hosts(all);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"169.254.7.7", "192.0.2.10", "[2001:db8::10]"}));
    EXPECT_EQ(hosts(getLocalAddresses(AF_INET6)), std::vector<std::string>{"[2001:db8::10]"});
    got = hosts(getLocalAddresses(AF_INET));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"169.254.7.7", "192.0.2.10"}));
    // got is rebuilt from the both-family list, because that is what the Python check after the
    // namespace run compares against.
    got = hosts(all);
    std::sort(got.begin(), got.end());
  });

  // The same choice made from what `ip` reports: links up and running (operational state up or
  // unknown), not loopback, without IPv6 link-local addresses.
  const std::string expected = plat::test::python(
      "import ipaddress, json, sys\n"
      "out = []\n"
      "for link in json.load(sys.stdin):\n"
      "    if 'UP' not in link['flags'] or 'LOOPBACK' in link['flags']: continue\n"
      "    if link.get('operstate') not in ('UP', 'UNKNOWN'): continue\n"
      "    for a in link.get('addr_info', []):\n"
      "        if a['family'] == 'inet6':\n"
      "            if not ipaddress.ip_address(a['local']).is_link_local:\n"
      "                out.append('[%s]' % a['local'])\n"
      "        elif a['family'] == 'inet':\n"
      "            out.append(a['local'])\n"
      "print('\\n'.join(sorted(out)))\n",
      plat::test::runPeerOk("ip -n " + ns.name() + " -j addr"));
  EXPECT_EQ(got, plat::test::lines(expected));
}

TEST(LinkInfo, NoUsableAddressIsAnEmptyList) {
  test::NetNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << plat::test::needsRoot("for ip netns");
  ASSERT_TRUE(ns.ip("link set lo up"));
  // With only loopback up there is no usable address, and the result is an empty list rather than
  // an error.
  ns.run([] { EXPECT_TRUE(getLocalAddresses(0).addresses.empty()); });
}

}  // namespace
}  // namespace io

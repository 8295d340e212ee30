/*
 * Tests parseConnTypes, which turns a comma list of connection type names into a bit set, and the
 * _HostedDirectOffer parameter, which sets cloudConnTypes. From the cases, PeerToPeer is 1,
 * UdpRelay 2 and TcpRelay 4, and items are trimmed of spaces.
 */
#include <hosted/HostedConnType.h>

#include <plat/Configuration.h>

#include <gtest/gtest.h>

using namespace hosted;

TEST(HostedConnType, ParsesCommaLists) {
  const struct {
    const char* text;
    int bits;
  } kCases[] = {
      {"PeerToPeer,UdpRelay,TcpRelay", 7},
      {" TcpRelay ", 4},
      {"UdpRelay, PeerToPeer", 3},
      {"PeerToPeer,Carrier,,TcpRelay", 5},  // unknown and empty items ignored
      {"tcprelay", 0},                      // names are exact
      {"", 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(parseConnTypes(c.text), c.bits) << c.text;
}

TEST(HostedConnType, DirectOfferSetsTheList) {
  plat::Configuration* global = plat::Configuration::global();
  // "0" leaves only TcpRelay; "true" offers all three types.
  EXPECT_TRUE(global->setParameter("_HostedDirectOffer", "0", plat::kPriorityPreference));
  EXPECT_STREQ(cloudConnTypes.getValue(), "TcpRelay");
  EXPECT_TRUE(global->setParameter("_HostedDirectOffer", "true", plat::kPriorityPreference));
  EXPECT_STREQ(cloudConnTypes.getValue(), "PeerToPeer,UdpRelay,TcpRelay");
  // A value that is not a boolean is refused and setParameter returns false.
  EXPECT_FALSE(global->setParameter("_HostedDirectOffer", "sometimes", plat::kPriorityPreference));
  cloudConnTypes.unset(plat::kPriorityPreference, false);
}

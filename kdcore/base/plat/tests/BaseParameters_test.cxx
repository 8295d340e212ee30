// The declared settings of the base libraries, the global group's help listing and the
// listeners wired to "Log" and "_BadUtf8Assert".

#include <plat/BaseParameters.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/utf8.h>

#include "Golden.h"
#include "LogTestDest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One expected declaration, with the type name as getTypeName reports it and the default as
// getValueString text.
struct Declared {
  const char* name;
  const char* type;
  const char* dflt;
  int min, max;  // integers only
  bool advanced;
};

constexpr int kMax = INT_MAX;

// The entries are in construction order, and the first test pairs them by index, so a new
// parameter must be added where it is constructed.
const Declared kDeclared[] = {
    {"Log", "string", "", 0, 0, false},
    {"Locale", "string", "", 0, 0, false},
    {"CompactLog", "bool", "0", 0, 0, true},
    {"LogDir", "string", "", 0, 0, false},
    {"LogFile", "string", "", 0, 0, false},
    {"LogKeepDays", "int", "30", 0, kMax, false},
    {"_BadUtf8Assert", "bool", "0", 0, 0, true},
    {"ppmm", "int", "4", 1, 32, true},
    {"TextSizeFactor", "int", "100", 1, 1000, true},
    {"CreateProcessWithLogonFlags", "int", "1", 0, kMax, true},
    {"ProxyServer", "string", "<system>", 0, 0, false},
    {"ProxyUserName", "string", "", 0, 0, false},
    {"ProxyPassword", "binary", "", 0, 0, true},
    {"ProxyType", "enum", "", 0, 2, true},
    {"_ProductUri", "string", "", 0, 0, false},
    {"_UdpLossRate", "int", "0", 0, 100, true},
    {"_UdpMtu", "int", "2147483647", 100, kMax, true},
    {"UdpRcvBuf", "int", "1536000", 1500, kMax, true},
    {"UdpSndBuf", "int", "768000", 1500, kMax, true},
    {"DgramBatchSize", "int", "20", 1, 10000, true},
    {"MaxOutBufferSize", "int", "134217728", 16384, kMax, true},
    {"SimpleRegions", "bool", "0", 0, 0, true},
    {"BlacklistThreshold", "int", "5", 0, kMax, false},
    {"BlacklistTimeout", "int", "10", 1, kMax, false},
    {"WakeDisplay", "bool", "1", 0, 0, true},
    {"VkMap", "string", "", 0, 0, true},
    {"DeadKeyFile", "string", "", 0, 0, true},
    {"_TrackWindowsRefreshInterval", "int", "100", 0, kMax, false},
    {"_QuantaInCwnd", "int", "3", 0, 100, true},
    {"_CwndMinRtprop", "int", "40000", 0, 1000000, true},
    {"_CwndMaxBurstAllowance", "int", "187500", 0, kMax, true},
    {"_RtpropFilterLen", "int", "11", 2, kMax, true},
    {"RsaModulusBits", "int", "2048", 512, 8192, true},
    {"_HttpHarDump", "bool", "0", 0, 0, true},
    {"_noRelaunch", "bool", "0", 0, 0, true},
    {"_FromGui", "bool", "0", 0, 0, true},
    {"_MissingDomainNull", "bool", "1", 0, 0, false},
    {"ProxyAutoConfig", "string", "", 0, 0, false},
    {"CheckWithLogonUserType", "int", "2", 0, kMax, true},
    {"LazyFlushTimeout", "int", "60", 0, kMax, true},
    {"SctpMinMtu", "int", "500", 200, 1500, true},
    {"SctpMaxMtu", "int", "1500", 200, 1500, true},
    {"SctpFallbackMtu", "int", "1200", 200, 1500, true},
    {"_HttpMaxResourceSize", "int", "1073741824", 0, kMax, false},
    {"_lppDebug", "bool", "0", 0, 0, false},
    {"_SctpLogging", "int", "0", 0, 3, true},
};

// This is the process-wide group that the base parameters join.
plat::Configuration& global() {
  return *plat::Configuration::global();
}

TEST(BaseParameters, DeclaredInConstructionOrderWithTheirDefaultsAndRanges) {
  // The group lists them newest first, so walking it backwards gives the construction order.
  // Parameters other components declare are left out.
  std::vector<plat::ConfigParameter*> list;
  // Each match is inserted at the front, which reverses the newest-first walk. A parameter is
  // added once for each table row with its name.
  for (plat::ParameterIterator it(&global(), false); it.current(); it.next()) {
    for (const Declared& d : kDeclared) {
      if (std::string(d.name) == it.current()->getName()) list.insert(list.begin(), it.current());
    }
  }
  // A size mismatch means a name is missing or matched twice; the indexed comparisons below would
  // then pair the wrong entries.
  ASSERT_EQ(list.size(), std::size(kDeclared));
  for (size_t i = 0; i < list.size(); ++i) {
    const Declared& d = kDeclared[i];
    plat::ConfigParameter* p = list[i];
    SCOPED_TRACE(d.name);
    EXPECT_STREQ(p->getName(), d.name);
    EXPECT_STREQ(p->getTypeName(), d.type);
    EXPECT_EQ(p->getValueString(), d.dflt);
    EXPECT_EQ(p->isAdvanced(), d.advanced);
    // Priority 0 means each parameter still holds only its default, so this test depends on others
    // restoring what they set.
    EXPECT_EQ(p->getPriority(), 0);
    EXPECT_NE(p->getDescription(), nullptr);
    if (auto* ip = dynamic_cast<plat::IntParameter*>(p)) {
      EXPECT_EQ(ip->getMin(), d.min);
      EXPECT_EQ(ip->getMax(), d.max);
    }
    // ProxyPassword is the only parameter with attributes, and the check after the loop shows that
    // they make it secret.
    EXPECT_EQ(p->getAttributes().empty(), std::string(d.name) != "ProxyPassword");
  }
  EXPECT_TRUE(plat::params::proxyPassword.isSecret());
}

// RSA_Modulus_Bits is accepted as a spelling of RsaModulusBits, and a command-line argument is
// stored at priority 10.
TEST(BaseParameters, AliasAndChoices) {
  char arg1[] = "RSA_Modulus_Bits=1024";
  char* ok[] = {arg1, nullptr};
  global().setFromArgs(ok);
  EXPECT_EQ(plat::params::rsaModulusBits.getInt(), 1024);
  EXPECT_EQ(plat::params::rsaModulusBits.getPriority(), 10);

  // 256 is below the 512 minimum, so setFromArgs throws BadCmdLineArg and the earlier 1024 stays.
  char arg2[] = "RSA_Modulus_Bits=256";
  char* bad[] = {arg2, nullptr};
  try {
    global().setFromArgs(bad);
    ADD_FAILURE() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.typeName(), "BadCmdLineArg");
    EXPECT_STREQ(e.str(), "Bad argument 'RSA_Modulus_Bits=256'.");
  }
  EXPECT_EQ(plat::params::rsaModulusBits.getInt(), 1024);
  // The value is reset so that the declaration and help tests still see defaults.
  plat::params::rsaModulusBits.resetToDefault(false);

  // Choices match regardless of case, and "SOCKS" is the third choice, index 2.
  EXPECT_TRUE(global().setParameter("ProxyType", "SOCKS", 10));
  EXPECT_EQ(plat::params::proxyType.getInt(), 2);
  plat::params::proxyType.resetToDefault(false);
}

// Both objects are static, so they stay registered after the test returns.
TEST(BaseParameters, LogParameterAppliesTheSetting) {
  static plat::test::CollectDest dest("collect");
  static plat::LogSrc probe("Probe");
  EXPECT_TRUE(global().setParameter("Log", "Probe:collect:42", 10));
  EXPECT_EQ(probe.level(), 42);
  // The higher priority, 40 over 10, replaces the routing, and the level is the number after the
  // last colon.
  EXPECT_TRUE(global().setParameter("Log", "Probe:collect:7", 40));
  EXPECT_EQ(probe.level(), 7);
  // A reset with notification makes the listener apply the empty setting.
  plat::params::log.resetToDefault(true);
  EXPECT_EQ(probe.level(), -1) << "the empty setting gives the source no destination";
}

TEST(BaseParametersDeathTest, BadUtf8AssertMakesBadTextFatal) {
  // Without the flag, bad UTF-8 throws BadUtf8 and the process goes on.
  EXPECT_THROW(plat::params::locale.setFromString("\xff", 10), plat::BadUtf8);
  // The flag is set only inside the dying child, so this process keeps throwing rather than
  // aborting.
  EXPECT_DEATH(
      {
        global().setParameter("_BadUtf8Assert", "1", 10);
        plat::params::locale.setFromString("\xff", 10);
      },
      "Bad UTF-8 string for Locale");
}

// --- the help listing --------------------------------------------------------------------------

std::string helpText(bool all) {
  // printHelp writes to a FILE, so the listing goes through an anonymous temporary file that is
  // rewound and read back in 4096-byte chunks.
  FILE* f = std::tmpfile();
  global().printHelp(all, true, f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
    text.append(buf, n);
  std::fclose(f);
  return text;
}

using plat::test::golden;

// The listing without the advanced parameters is compared whole.
TEST(BaseParameters, HelpListingMatchesTheGoldenText) {
  std::string help = helpText(false);
  EXPECT_EQ(help, golden("help.txt", help));

  // "-help all" adds the advanced parameters, then the log sources and destinations, which
  // depend on what the program links: the golden text stops at their title.
  static plat::test::CollectDest dest("golden");
  // The "golden" destination is declared first, so the destinations section has a known name to
  // look for.
  std::string all = helpText(true);
  size_t logNames = all.find("\nLog names:\n");
  ASSERT_NE(logNames, std::string::npos) << all;
  // 12 is the length of "\nLog names:\n", so head ends with that title line.
  std::string head = all.substr(0, logNames + 12);
  EXPECT_EQ(head, golden("help_all.txt", head));
  std::string tail = all.substr(head.size());
  // After the title comes an indented list of source names, then the destinations section, which
  // must name "golden".
  EXPECT_TRUE(tail.starts_with("  ")) << tail;
  EXPECT_NE(tail.find("\nLog destinations:\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("\n  golden\n"), std::string::npos) << tail;
}

}  // namespace

/*
 * Tests the functions that turn security setting text into numbers and back. cipherSuitesFor maps
 * an encryption mode or an explicit suite list to suite numbers. secTypesFor derives security
 * types from the security-types text, the encryption and the auth text. The auth-flow parser,
 * formatter and scheme registry work together: parsing and type derivation depend on which schemes
 * are registered at the time. The registry and its listeners live for the whole process, so the
 * registry test removes its schemes again at the end.
 */
#include <svr/SecuritySettings.h>

#include <rfbsec/cipherSuites.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <string>

namespace svr {
namespace {

// The empty check puts a comma only between names, so suites {a,b} give "a,b" with no leading
// comma.
std::string suiteNames(const Numbers& suites) {
  std::string s;
  for (std::uint32_t n : suites)
    s += std::string(s.empty() ? "" : ",") + rfb::cipherSuiteName(n).c_str();
  return s;
}

// Wraps the out-parameter form so that each case can compare its result directly.
Numbers secTypes(const char* secTypesText, const char* encryption, const char* auth) {
  Numbers out;
  secTypesFor(secTypesText, encryption, auth, out);
  return out;
}

// Mode names match in any case, but "Always On" with a space gives no suites. An explicit list
// keeps its order and its duplicates ("null" twice gives Null twice), while " RA4_256", with its
// leading space, is dropped.
TEST(SecuritySettings, CipherSuites) {
  struct Case {
    const char* encryption;
    const char* suites;
  } cases[] = {
      {"AlwaysMaximum",
       "RA4b-PSK_256,RA4-PSK_256,RA4b_256,RA4_256,RA4b-PSK-Only_256,"
       "RA4-PSK-Only_256"},
      {"alwayson",
       "RA4-PSK_128,RA4_128,RA4-PSK-Only_128,RA4b-PSK_256,RA4-PSK_256,RA4b_256,"
       "RA4_256,RA4b-PSK-Only_256,RA4-PSK-Only_256"},
      {"PreferOff",
       "RA4ne_128,RA4-PSK_128,RA4_128,RA4-PSK-Only_128,RA4b-PSK_256,RA4-PSK_256,"
       "RA4b_256,RA4_256,RA4b-PSK-Only_256,RA4-PSK-Only_256"},
      {"AlwaysOff", "RA4ne_128"},
      {"Always On", ""},
      {"RA4_128, RA4_256", "RA4_128"},
      {"RA4-PSK-Only_128,RA4b-PSK-Only_256,RA4-PSK-Only_256",
       "RA4-PSK-Only_128,RA4b-PSK-Only_256,RA4-PSK-Only_256"},
      {"null,SignOnly,null", "Null,SignOnly,Null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encryption);
    EXPECT_EQ(suiteNames(cipherSuitesFor(c.encryption)), c.suites);
  }
  // PreferOn's full order is not pinned here, only its last suite.
  Numbers preferOn = cipherSuitesFor("PreferOn");
  EXPECT_EQ(preferOn.back(), 0x0204u);
}

// Automatic types appear only when the auth text names a known simple flow. Empty auth, " None"
// with a leading space, SystemAuth, or PSK-only suites give none. "None,None" repeats the list
// once per flow, and an explicit list wins over mode and auth.
TEST(SecuritySettings, AutomaticSecurityTypes) {
  struct Case {
    const char* secTypes;
    const char* encryption;
    const char* auth;
    Numbers expected;
  } cases[] = {
      {"<auto>", "AlwaysOn", "", {}},
      {"<auto>", "RA4-PSK-Only_128,RA4b-PSK-Only_256,RA4-PSK-Only_256", "None", {}},
      {"<auto>", "AlwaysOn", "None", {13, 133, 5, 129}},
      {"<AUTO>", "AlwaysOff", "None,None", {6, 130, 1, 6, 130, 1}},
      {"<auto>", "AlwaysMaximum", "SingleSignOn", {134, 131}},
      {"<auto>", "AlwaysOn", "SingleSignOn", {14, 134, 11, 131, 7}},
      {"<auto>", "PreferOff", "None", {6, 130, 1, 13, 133, 5, 129}},
      {"<auto>", "PreferOn", "SingleSignOn", {14, 134, 11, 131, 7, 12, 132, 8}},
      {"<auto>", "AlwaysOn", " None", {}},
      {"<auto>", "AlwaysOn", "SystemAuth", {}},
      {"RA2:256,None", "AlwaysOff", "None", {133, 129, 1}},  // explicit list wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encryption) + "/" + c.auth);
    EXPECT_EQ(secTypes(c.secTypes, c.encryption, c.auth), c.expected);
  }
}

TEST(SecuritySettings, AuthFlowsAndSchemeRegistry) {
  // Empty entries between commas are skipped, which leaves exactly one flow.
  EXPECT_EQ(parseAuthFlows(",,None,", false).size(), 1u);
  EXPECT_TRUE(authAllowsNone(",,None,"));
  // SystemAuth yields no flow when the second argument is false; with true, the same name makes
  // parsing throw with its name in the message.
  EXPECT_TRUE(parseAuthFlows("SystemAuth", false).empty());
  EXPECT_TRUE(simpleAuthNames("SystemAuth").empty());
  try {
    parseAuthFlows("None,SystemAuth", true);
    ADD_FAILURE() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Unknown auth method \"SystemAuth\"");
  }

  // The registry lives for the process, so its listener may only touch what does too.
  static int changes;
  // The counter is static, so it keeps its value from earlier runs in the process and must be
  // reset first.
  changes = 0;
  addAuthSchemeListener([] { ++changes; });
  // The listener fires once for each registration, including the later removals, so changes
  // reaches 2 here and 4 at the end.
  registerAuthScheme("KivAuth", 1, true);
  registerAuthScheme("SingleSignOn", 4, true);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(lookupAuthScheme("KivAuth"), 1);
  EXPECT_EQ(lookupAuthScheme("kivauth"), 0);  // names compare byte by byte
  // With KivAuth registered as 1, the AlwaysOff types end in 2, where "None" gave {6, 130, 1}.
  EXPECT_EQ(secTypes("<auto>", "AlwaysOff", "KivAuth"), (Numbers{6, 130, 2}));

  // flows[0][1] is the SingleSignOn step, and it carries the number it was registered with.
  kdauth::SAuthFlows flows = parseAuthFlows("KivAuth+SingleSignOn,Bogus+KivAuth,None", false);
  ASSERT_EQ(flows.size(), 2u);  // the flow naming an unknown scheme is dropped whole
  EXPECT_EQ(flows[0][1].method, 4);
  EXPECT_STREQ(formatAuthFlows(flows).c_str(), "KivAuth+SingleSignOn,None");
  EXPECT_TRUE(authFlowsNameMethod("SingleSignOn", "None", "KivAuth+SingleSignOn"));
  EXPECT_FALSE(authFlowsNameMethod("singlesignon", "KivAuth+SingleSignOn"));

  // Only known single-step names survive: the combined flow, the unknown X and the trailing empty
  // entry are dropped, leaving "None" and "SingleSignOn".
  std::vector<plat::String> names = simpleAuthNames("None,KivAuth+SingleSignOn,SingleSignOn,X,");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_STREQ(names[1].c_str(), "SingleSignOn");

  // Registering a scheme with 0 and false removes it, so later lookups return 0.
  registerAuthScheme("KivAuth", 0, false);
  registerAuthScheme("SingleSignOn", 0, false);
  EXPECT_EQ(lookupAuthScheme("KivAuth"), 0);
  EXPECT_EQ(changes, 4);
}

// For Custom, encryptionModeToName returns the given text instead of a name. authPresetString
// names preset 9 but returns the given text for preset 10.
TEST(SecuritySettings, ModesAndPresets) {
  EXPECT_EQ(encryptionModeFromName("preferoff"), PreferOff);
  EXPECT_EQ(encryptionModeFromName("Always On"), Custom);
  EXPECT_STREQ(encryptionModeToName(AlwaysOn, "x").c_str(), "AlwaysOn");
  EXPECT_STREQ(encryptionModeToName(Custom, "RA4_128").c_str(), "RA4_128");
  EXPECT_EQ(authPresetFromString("singlesignon,systemauth"), 3);
  EXPECT_EQ(authPresetFromString("SystemAuth,SingleSignOn"), authPresetCustom);
  EXPECT_STREQ(authPresetString(9, "").c_str(), "CloudSso");
  EXPECT_STREQ(authPresetString(10, "fb").c_str(), "fb");
}

}  // namespace
}  // namespace svr

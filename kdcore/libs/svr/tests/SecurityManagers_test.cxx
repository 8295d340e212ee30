// The server's registries follow the security settings.

#include <svr/SecurityManagers.h>
#include <svr/SecuritySettings.h>
#include <svr/SvrTexts.h>

#include <loc/LocaleSetter.h>

#include <rfb/tests/TestHelpers.h>

#include <gtest/gtest.h>

namespace svr {
namespace {

// Catalogues registered after a locale is set are not seen through it.
const int gTexts = registerTranslations();

class SecurityManagersTest : public ::testing::Test {
 protected:
  // Resets all five security parameters after every test, so a value set in one test never reaches
  // the next; the managers themselves are local to each test.
  ~SecurityManagersTest() override {
    for (const char* name : {"Encryption", "Authentication", "SecurityTypes",
                             "ReverseAuthentication", "ReverseSecurityTypes"})
      rfb::testing::setParam(name, nullptr);
  }
};

// The managers are built before any parameter changes, yet they report new values afterwards: they
// follow the parameters live rather than reading them once.
TEST_F(SecurityManagersTest, CloudSessionSettings) {
  SSecTypeFactoryMgr secTypes;
  SCipherFactoryMgr ciphers;
  SAuthFactoryMgr auths(true);
  // The defaults: AlwaysOn, no authentication; reverse connections "None".
  EXPECT_EQ(ciphers.configured,
            (SecNums{0x0602, 0x0202, 0x0402, 0x0F03, 0x0703, 0x0B03, 0x0303, 0x0C03, 0x0403}));
  EXPECT_TRUE(secTypes.configured.empty());
  EXPECT_EQ(secTypes.configuredSkipAuth, (SecNums{13, 133, 5, 129}));
  EXPECT_TRUE(auths.forwardFlows.empty());

  // What the application's security feature sets.
  rfb::testing::setParam("Encryption", "RA4-PSK-Only_128,RA4b-PSK-Only_256,RA4-PSK-Only_256");
  // With the auth set to "None", forwardFlows holds one flow with no steps, and
  // configuredSkipAuth, full under the defaults, becomes empty.
  rfb::testing::setParam("Authentication", "None");
  // Three suite names give three numbers, in the order they were listed.
  EXPECT_EQ(ciphers.configured, (SecNums{0x0402, 0x0C03, 0x0403}));
  EXPECT_TRUE(secTypes.configured.empty());
  EXPECT_TRUE(secTypes.configuredSkipAuth.empty());
  ASSERT_EQ(auths.forwardFlows.size(), 1u);
  EXPECT_TRUE(auths.forwardFlows[0].empty());
  ASSERT_EQ(secTypes.authNames.size(), 1u);
  EXPECT_EQ(secTypes.authNames[0], plat::String("None"));
  io::PropertySet none;
  kdauth::SAuthFlows flows;
  // Even an empty property set yields the single "None" flow.
  auths.getFlows(flows, none);
  EXPECT_EQ(flows.size(), 1u);
  // An explicit suite list is no named mode, so the mode reads as Custom, and the "None" auth
  // reads as preset 0.
  EXPECT_EQ(currentEncryptionMode(nullptr), Custom);
  EXPECT_EQ(currentAuthPreset(nullptr), 0);
}

// The named mode and preset are recognised while SecurityTypes is automatic. Setting SecurityTypes
// to "None" turns both into custom, and only type 1 remains configured.
TEST_F(SecurityManagersTest, PresetsFollowSecurityTypes) {
  rfb::testing::setParam("Encryption", "alwaysmaximum");
  rfb::testing::setParam("Authentication", "SystemAuth");
  EXPECT_EQ(currentEncryptionMode(nullptr), AlwaysMaximum);
  EXPECT_EQ(currentAuthPreset(nullptr), 2);
  EXPECT_TRUE(securityTypesAreAuto(nullptr));
  rfb::testing::setParam("SecurityTypes", "None");
  EXPECT_EQ(currentEncryptionMode(nullptr), Custom);
  EXPECT_EQ(currentAuthPreset(nullptr), authPresetCustom);
  Numbers types;
  configuredSecTypes(nullptr, types);
  EXPECT_EQ(types, (Numbers{1}));
}

// The inner manager is destroyed before Encryption changes, so it must no longer be notified. A
// fresh manager then reads the AlwaysOff value when it is constructed.
TEST_F(SecurityManagersTest, GoneManagersAreNotUpdated) {
  { SCipherFactoryMgr ciphers; }
  // Would touch the destroyed manager otherwise.
  rfb::testing::setParam("Encryption", "AlwaysOff");
  SCipherFactoryMgr again;
  EXPECT_EQ(again.configured, (SecNums{0x0204}));
}

// The labels come from the catalogues that gTexts registered before this locale was set. Custom
// and preset 11 have empty labels, while the display label for PreferOff is "Custom".
TEST(SecurityLabels, EnglishLabels) {
  loc::LocaleSetter english("en");
  EXPECT_EQ(encryptionModeLabel(AlwaysOn), plat::String("Always on"));
  EXPECT_EQ(encryptionModeLabel(Custom), plat::String(""));
  EXPECT_EQ(encryptionModeDisplayLabel(AlwaysMaximum),
            plat::String("Always maximum (256-bit AES)"));
  EXPECT_EQ(encryptionModeDisplayLabel(PreferOff), plat::String("Custom"));
  EXPECT_EQ(authPresetLabel(2), plat::String("Windows password"));
  EXPECT_EQ(authPresetLabel(4), plat::String("Interactive Windows authentication"));
  EXPECT_EQ(authPresetLabel(6), plat::String("Windows password + RADIUS authentication"));
  EXPECT_EQ(authPresetLabel(authPresetCustom), plat::String("Custom"));
  EXPECT_EQ(authPresetLabel(11), plat::String(""));
  EXPECT_EQ(authPresetDescription(authPresetCustom), plat::String(""));
}

}  // namespace
}  // namespace svr

#include <rfb/RfbTexts.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>

#include <gtest/gtest.h>

namespace rfb {
namespace {

TEST(RfbTexts, EnglishAndTranslatedTexts) {
  registerTranslations();
  registerTranslations();
  {
    loc::LocaleSetter en("en");
    EXPECT_STREQ(loc::tr("rfb_sprotov5_nomatchingciphersuites"), "No matching cipher suites");
    EXPECT_STREQ(loc::tr("rfb_connection_no_keep_alive_response"),
                 "Timed out waiting for response to \"keep alive\" message");
  }
  loc::LocaleSetter de("de");
  EXPECT_STREQ(loc::tr("rfb_security_no_encryption"), "keine Verschlüsselung");
}

}  // namespace
}  // namespace rfb

/*
 * Checks translated rfb texts: translations are registered twice, then keys are looked up under
 * English and German locales. The English strings match the texts the connection code reports.
 */
#include <rfb/RfbTexts.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>

#include <gtest/gtest.h>

namespace rfb {
namespace {

TEST(RfbTexts, EnglishAndTranslatedTexts) {
  registerTranslations();
  // Registering a second time is accepted, and lookups still work.
  registerTranslations();
  {
    loc::LocaleSetter en("en");
    EXPECT_STREQ(loc::tr("rfb_cconnection_reading_ver_failed"),
                 "Reading the protocol version failed: not an RFB server?");
    EXPECT_STREQ(loc::tr("rfb_connection_no_keep_alive_response"),
                 "Timed out waiting for response to \"keep alive\" message");
  }
  loc::LocaleSetter de("de");
  EXPECT_STREQ(loc::tr("rfb_param_protocolversion"),
               "Die höchste unterstützte Versionsnummer des RFB-Protokolls, oder leer für alle.");
}

}  // namespace
}  // namespace rfb

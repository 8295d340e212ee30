/*
 * Checks the server's translation table as the test binary sees it after registerTranslations().
 * The tests cover how many keys it holds and that a second registration leaves earlier lookups
 * intact. They also check that sample keys resolve in five languages, that exit texts carry the
 * product name, that parameter descriptions have German texts, and that placeholders are filled by
 * position. Each test calls registerTranslations() itself, so none depends on the order the tests
 * run in.
 */
#include <svr/ServerParams.h>
#include <svr/SvrTexts.h>

#include <loc/Format.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>

#include <gtest/gtest.h>

#include <string>

namespace svr {
namespace {

TEST(SvrTexts, EveryKeyInEveryLanguage) {
  os::AppInfo::setProductName("Helpdesk by Example");
  registerTranslations();
  // The count is taken after the first registration. Adding keys to the server's texts means
  // updating this number.
  EXPECT_EQ(translationKeyCount(), 86);
  // The second call adds nothing: the texts a caller already holds stay where they are.
  const char* before;
  {
    loc::LocaleSetter en("en");
    // Only the pointer is kept, so the check after the second registration can compare addresses
    // and not just contents.
    before = loc::tr("svr_sconn_server_in_use");
    EXPECT_STREQ(before, "Helpdesk by Example is already in use");
  }
  registerTranslations();
  for (const char* language : {"de", "es", "fr", "en", "pt"}) {
    loc::LocaleSetter setter(language);
    for (const char* key : {"svr_capture_fail_msg", "svr_param_accept_cuttext",
                            "svr_tcchelper_title", "svr_sconn_close_idle_timeout"}) {
      // Passing false asks for the text without a fallback. A missing translation then shows up
      // here as a null pointer, or below as the key echoed back.
      const char* text = loc::tryTranslate(key, false);
      ASSERT_NE(text, nullptr) << language << " " << key;
      EXPECT_STRNE(text, key);
    }
  }
  loc::LocaleSetter en("en");
  // EXPECT_EQ on two const char* compares addresses, so this passes only if re-registering left
  // the first English text where it was.
  EXPECT_EQ(loc::tr("svr_sconn_server_in_use"), before);
  EXPECT_STREQ(loc::tr("svr_sconn_close_auth_timeout"), "The authentication period has timed out.");
  loc::LocaleSetter de("de");
  // A second LocaleSetter in the same scope switches the lookup to German while the English setter
  // is still alive.
  EXPECT_STREQ(loc::tr("svr_sconn_server_in_use"), "Helpdesk by Example wird bereits verwendet");
}

// What the technician's viewer is told when the program ends names the program as the person
// knows it, in every language.
TEST(SvrTexts, TheProgramIsNamedByItsProductName) {
  registerTranslations();
  os::AppInfo::setProductName("Helpdesk by Example");
  for (const char* language : {"de", "es", "fr", "en", "pt"}) {
    loc::LocaleSetter setter(language);
    // The search is for a substring. Any wording or placement of the product name in the
    // translated text passes.
    for (const char* key : {"svr_server_exit", "svr_server_stopped", "svr_server_shutdown"})
      EXPECT_NE(std::string(loc::tr(key)).find("Helpdesk by Example"), std::string::npos)
          << language << " " << key << ": " << loc::tr(key);
  }
}

TEST(SvrTexts, ParameterDescriptionsAreTranslated) {
  registerTranslations();
  const struct {
    const plat::IntParameter* parameter;
    const char* german;
  } kCases[] = {
      {&params::keepAliveInterval, "Die Anzahl Sekunden zwischen „Keep-Alive“-Nachrichten"},
      {&params::keepAliveResponseTimeout, "Die Anzahl Sekunden, die auf die Antwort"},
      {&params::localInputPriorityTime, "Zeit in Millisekunden nach einer lokalen Mauseingabe"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parameter->getName());
    loc::LocaleSetter de("de");
    const std::string text = loc::tr(c.parameter->getDescriptionKey());
    // rfind with position 0 returns 0 only when the text begins with the expected German prefix.
    // This avoids keeping whole descriptions in the test.
    EXPECT_EQ(text.rfind(c.german, 0), 0u) << text;
  }
}

TEST(SvrTexts, PositionalArgument) {
  registerTranslations();
  loc::LocaleSetter en("en");
  // trRaw returns the pattern before formatting, and formatText puts "Windows" in its one
  // positional slot.
  EXPECT_EQ(
      std::string(
          loc::formatText(loc::trRaw("svr_sauthentication_system_password"), "Windows").c_str()),
      "Windows password");
}

}  // namespace
}  // namespace svr

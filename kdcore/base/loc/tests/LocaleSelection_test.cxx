/*
 * Checks how locale names are parsed, expanded and resolved, and how Localize builds its lists
 * from the "Locale" parameter or, when that is empty, from the environment. The chosen list sets
 * the process OS locale, the LANGUAGE variable that child processes read, and the translation
 * maps. It also checks that LocaleSetter switches the calling thread's C-library locale. These are
 * process-wide states, so the fixture goes back to "en" after each test.
 */
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>

#include "LocTestUtil.h"

#include <gtest/gtest.h>

#include <langinfo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace loc {
namespace {

// Returns what parseLocaleList fills in, so cases can compare whole lists.
LocaleList parsed(const char* text) {
  LocaleList list;
  parseLocaleList(text, list);
  return list;
}

std::string languageVariable() {
  const char* v = std::getenv("LANGUAGE");
  return v ? v : "";
}

TEST(LocaleNames, ParseNormalisesAndDropsDuplicates) {
  struct Case {
    const char* text;
    LocaleList expected;
  };
  // The cases show the rules. '-' becomes '_', and encoding and modifier are dropped. A bare known
  // language gets its default region ("en_" becomes en_US). An unknown language stays bare. Empty
  // entries and entries with no language are skipped, and later duplicates are dropped.
  const Case cases[] = {
      {"de", {"de_DE"}},
      {"de-AT", {"de_AT"}},
      {"pt-br.UTF-8@euro", {"pt_br"}},
      {"de::fr", {"de_DE", "fr_FR"}},
      {"de:de_DE:fr_FR", {"de_DE", "fr_FR"}},
      {"xx", {"xx"}},
      {"en_", {"en_US"}},
      {"C", {"C"}},
      {":_DE:", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(LocaleNames, ExpandAddsLanguagesAndEnglish) {
  // Each locale is followed by its bare language unless that language is already in the list, and
  // en_US and en are added when missing. For fr_CA, fr_FR the result is fr_CA, fr, fr_FR, en_US,
  // en.
  EXPECT_EQ(expandLocaleList({"de_DE", "en_US"}), (LocaleList{"de_DE", "de", "en_US", "en"}));
  EXPECT_EQ(expandLocaleList({"fr_CA", "fr_FR"}),
            (LocaleList{"fr_CA", "fr", "fr_FR", "en_US", "en"}));
  EXPECT_EQ(expandLocaleList({"xx"}), (LocaleList{"xx", "en_US", "en"}));
  EXPECT_EQ(expandLocaleList({}), (LocaleList{"en_US", "en"}));
}

TEST(LocaleNames, DefaultRegionsAndNames) {
  // The result is nullptr for an unknown language and for a one-letter language.
  EXPECT_STREQ(defaultRegion("af"), "ZA");
  EXPECT_STREQ(defaultRegion("pt"), "BR");
  EXPECT_STREQ(defaultRegion("zh"), "CN");
  EXPECT_EQ(defaultRegion("xx"), nullptr);
  EXPECT_EQ(defaultRegion("d"), nullptr);
  // A null region takes the default region, an empty region gives the bare language, and an empty
  // language gives a null string.
  EXPECT_EQ(makeLocaleName("de", nullptr, '-'), "de-DE");
  EXPECT_EQ(makeLocaleName("de", "AT", '_'), "de_AT");
  EXPECT_EQ(makeLocaleName("de", "", '_'), "de");
  EXPECT_EQ(makeLocaleName("xx", nullptr, '_'), "xx");
  EXPECT_TRUE(makeLocaleName("", "DE", '_').isNull());
  EXPECT_EQ(localeNameFromOs("de_DE.UTF-8"), "de_DE");
  EXPECT_EQ(localeNameFromOs("C"), "C");
}

TEST(OsLocales, SupportedLocalesResolveToTheirUtf8Form) {
  plat::String name;
  // A supported name gets its default region and ".UTF-8"; "fr" becomes fr_FR.UTF-8. "C" stays
  // "C". Unknown and empty names fail.
  EXPECT_TRUE(resolveOsLocale("de_DE", name));
  EXPECT_EQ(name, "de_DE.UTF-8");
  EXPECT_TRUE(resolveOsLocale("fr", name));
  EXPECT_EQ(name, "fr_FR.UTF-8");
  EXPECT_TRUE(resolveOsLocale("C", name));
  EXPECT_EQ(name, "C");
  EXPECT_FALSE(resolveOsLocale("xx", name));
  EXPECT_FALSE(resolveOsLocale("", name));
}

class LocaleSelectionTest : public test::LocalizeLogTest {
 protected:
  void TearDown() override {
    test::useLocale("en");
    LocalizeLogTest::TearDown();
  }

  // Keeps only info lines and empties the collector.
  std::vector<std::string> infoLines() {
    std::vector<std::string> lines;
    for (plat::test::LogRecord& r : log.take())
      if (r.level == plat::LogSrc::kInfo) lines.push_back(std::move(r.text));
    return lines;
  }
};

TEST_F(LocaleSelectionTest, LocaleParameterSetsListsOsLocaleAndLanguages) {
  test::useLocale("en");
  log.take();
  // The list, the info line, the OS locale, LANGUAGE and the translations all follow the new
  // setting. LANGUAGE takes only the German part of the expanded list.
  test::useLocale("de");
  EXPECT_EQ(Localize::instance()->getLocales(), "de_DE:en_US");
  EXPECT_EQ(TransMap::process()->locales(), (LocaleList{"de_DE", "de", "en_US", "en"}));
  EXPECT_EQ(infoLines(), std::vector<std::string>{"Locales de_DE:en_US"});
  EXPECT_EQ(processOsLocale().name, "de_DE.UTF-8");
  EXPECT_EQ(languageVariable(), "de_DE:de");
  EXPECT_STREQ(tr("loc_time_yesterday"), "gestern");

  test::useLocale("de_AT");
  // LANGUAGE adds de_DE after de even though the list does not hold it.
  EXPECT_EQ(languageVariable(), "de_AT:de:de_DE");
  log.take();

  // A language the system does not know keeps its translations' place but not the OS locale.
  test::useLocale("xx");
  // xx keeps first place for translations, but the OS locale becomes that of en_US, the next
  // supported entry.
  EXPECT_EQ(Localize::instance()->getLocales(), "xx:en_US");
  EXPECT_EQ(infoLines(),
            (std::vector<std::string>{"No OS support for locale \"xx\"", "Locales xx:en_US"}));
  EXPECT_EQ(processOsLocale().name, "en_US.UTF-8");

  test::useLocale("pt-br.UTF-8@x");
  EXPECT_EQ(Localize::instance()->getLocales(), "pt_br:en_US");
}

TEST_F(LocaleSelectionTest, SameListAgainRebuildsNothing) {
  test::useLocale("fr");
  log.take();
  Localize::instance()->rebuildLocales();
  for (const plat::test::LogRecord& r : log.take())
    EXPECT_EQ(r.text.find("Updating"), std::string::npos) << r.text;
}

TEST_F(LocaleSelectionTest, EmptyParameterTakesTheUsersLocale) {
  // LANG is saved and put back at the end, because the environment is shared by the whole process.
  const std::string savedLang = std::getenv("LANG") ? std::getenv("LANG") : "";
  setenv("LANG", "fr_FR.UTF-8", 1);
  test::useLocale("");
  EXPECT_EQ(Localize::instance()->getLocales(), "fr_FR:en_US");
  EXPECT_EQ(processOsLocale().name, "fr_FR.UTF-8");
  EXPECT_EQ(userDefaultLocaleName(), "fr_FR.UTF-8");

  // LC_ALL wins over LANG.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  Localize::instance()->rebuildLocales();
  EXPECT_EQ(Localize::instance()->getLocales(), "de_DE:en_US");
  unsetenv("LC_ALL");

  // No locale at all (containers): English texts and the "C" OS locale.
  setenv("LANG", "C.UTF-8", 1);
  Localize::instance()->rebuildLocales();
  // C.UTF-8 gives no user language, so only the English entry and the "C" OS locale remain.
  EXPECT_EQ(Localize::instance()->getLocales(), "en_US");
  EXPECT_EQ(processOsLocale().name, "C");
  EXPECT_EQ(userDefaultLocaleName(), "C");
  setenv("LANG", savedLang.c_str(), 1);
}

// A "Locale" that names no locale is refused with a log line and the user's locale is taken:
// as LANGUAGE it would make every child's start fail with "Argument list too long".
TEST_F(LocaleSelectionTest, ASettingThatIsNoLocaleNameIsRefused) {
  const std::string savedLang = std::getenv("LANG") ? std::getenv("LANG") : "";
  setenv("LANG", "fr_FR.UTF-8", 1);
  // One character over kMaxLocaleList is refused, and exactly kMaxLocaleList is accepted further
  // down.
  const std::string tooLong(kMaxLocaleList + 1, 'd');
  for (const std::string& bad :
       {std::string(200 * 1024, 'x'), tooLong, std::string("de DE"), std::string("de_DE\n"),
        std::string("de/../x"), std::string("d\xc3\xa9")}) {
    SCOPED_TRACE(bad.substr(0, 16));
    // Each refused value falls back to LANG's fr_FR and logs an error. LANGUAGE is then fr_FR:fr.
    test::useLocale(bad.c_str());
    EXPECT_EQ(Localize::instance()->getLocales(), "fr_FR:en_US");
    EXPECT_EQ(languageVariable(), "fr_FR:fr");
    bool logged = false;
    for (const plat::test::LogRecord& r : log.take())
      logged |= r.level == plat::LogSrc::kError &&
                r.text.find("Ignoring the setting Locale") != std::string::npos;
    EXPECT_TRUE(logged);
  }
  // The longest list of names still is one.
  test::useLocale(std::string(kMaxLocaleList, 'd').c_str());
  EXPECT_EQ(Localize::instance()->getLocales(),
            (std::string(kMaxLocaleList, 'd') + ":en_US").c_str());

  // The same holds for the user's own setting.
  setenv("LANG", std::string(200 * 1024, 'x').c_str(), 1);
  // An oversized LANG is refused in the same way, and only the English entry is left.
  test::useLocale("");
  EXPECT_EQ(Localize::instance()->getLocales(), "en_US");
  setenv("LANG", savedLang.c_str(), 1);
}

TEST_F(LocaleSelectionTest, SetterSwitchesTheThreadsCLibraryButNotItsNumbers) {
  test::useLocale("en");
  {
    LocaleSetter fr("fr");
    EXPECT_EQ(fr.osLocale().name, "fr_FR.UTF-8");
    EXPECT_STREQ(nl_langinfo(DAY_1), "dimanche");
    char number[16];
    // snprintf still writes a decimal point under fr, because setters keep the numeric category at
    // "C".
    std::snprintf(number, sizeof number, "%.1f", 2.5);
    EXPECT_STREQ(number, "2.5");
    {
      LocaleSetter c("C");
      EXPECT_STREQ(nl_langinfo(DAY_1), "Sunday");
    }
    EXPECT_STREQ(nl_langinfo(DAY_1), "dimanche");
  }
  EXPECT_STREQ(nl_langinfo(DAY_1), "Sunday");
  // A setter without a locale takes the process OS locale.
  LocaleSetter plain;
  // A setter with no name takes the process OS locale and makes it the thread's current one.
  EXPECT_EQ(plain.osLocale().name, "en_US.UTF-8");
  EXPECT_STREQ(currentOsLocale().name.c_str(), "en_US.UTF-8");
}

TEST_F(LocaleSelectionTest, OutsideSettersTheOsLocaleIsC) {
  test::useLocale("de");
  // A list of "de" alone does not switch the thread: the OS locale stays "C" until a setter is
  // made.
  EXPECT_TRUE(currentOsLocale().isC());
  // An unsupported locale gives the OS locale "C", but its translation list is still xx, en_US,
  // en.
  LocaleSetter unsupported("xx");
  EXPECT_EQ(unsupported.osLocale().name, "C");
  EXPECT_EQ(TransMap::current()->locales(), (LocaleList{"xx", "en_US", "en"}));
}

}  // namespace
}  // namespace loc

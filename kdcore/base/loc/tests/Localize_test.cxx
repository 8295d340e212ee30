/*
 * Checks translation lookup through Localize against a catalogue added at static start-up for de,
 * fr, en, pt and ja, alongside the built-in catalogues. Tests choose the language with useLocale
 * or LocaleSetter and check what tr, trRaw, translate, plural and MsgId return. The cases cover:
 * which registration wins, fallback to later locales, logging of missing keys, undoubling of "%%"
 * in finished texts, %P filled with the product name, plural rules per language, one language per
 * thread, and nested setters. takeErrors keeps only level-0 log lines.
 */
#include <loc/Format.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>

#include "LocTestUtil.h"

#include <plat/Translate.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace loc {
namespace {

// A catalogue of this program, registered as a library registers its own.
const bool registered = [] {
  // Running in the initialiser of a namespace-scope constant adds these keys before any test runs.
  Localize* c = Localize::instance();
  c->addTranslation("de", "test_first", "A");
  // A second text for the same language and key; the tests expect the first one, "A".
  c->addTranslation("de", "test_first", "B");
  c->addTranslation("de", "test_items_many", "%D Dinge");
  c->addTranslation("de", "test_items_sing", "%D Ding");
  c->addTranslation("de", "test_product", "%P wurde beendet");
  c->addTranslation("fr", "test_items_many", "%D choses");
  c->addTranslation("fr", "test_items_sing", "%D chose");
  c->addTranslation("en", "test_items_many", "%D things");
  c->addTranslation("en", "test_items_sing", "%D thing");
  c->addTranslation("en", "test_only_en", "English only");
  c->addTranslation("en", "test_percent", "100%% done");
  // Raw keys keep "%%" so formatText can still read their directives.
  c->addTranslation("en", "test_percent_raw", "%D%% done");
  c->addTranslation("en", "test_product", "%P exited");
  c->addTranslation("en", "test_product_escaped", "100%%Power by %P");
  c->addTranslation("en", "test_product_raw", "Contacting %P failed: %S");
  c->addTranslation("pt", "test_items_many", "%D coisas");
  c->addTranslation("pt", "test_items_sing", "%D coisa");
  c->addTranslation("ja", "test_items_many", "%D ko");
  c->addTranslation("ja", "test_items_sing", "%D ko (sing)");
  return true;
}();

class LocalizeTest : public test::LocalizeLogTest {
 protected:
  // Every test starts from the "en" list with an empty collector.
  void SetUp() override {
    LocalizeLogTest::SetUp();
    test::useLocale("en");
    log.take();
  }
};

TEST_F(LocalizeTest, UserAgentNamesTheFirstLocale) {
  test::useLocale("fr_FR");
  // The first entry of the list is reported with its region.
  EXPECT_STREQ(userAgentLocale().c_str(), "fr_FR");
  test::useLocale("pt_BR");
  EXPECT_STREQ(userAgentLocale().c_str(), "pt_BR");
}

TEST_F(LocalizeTest, EveryLanguageHasTheCatalogues) {
  struct Case {
    const char* locale;
    const char* usage;
    const char* yesterday;
  };
  const Case cases[] = {
      {"en", "Usage:", "yesterday"}, {"de", "Nutzung:", "gestern"}, {"es", "Uso:", "ayer"},
      {"fr", "Syntaxe :", "hier"},   {"pt", "Uso:", "ontem"},
  };
  for (const Case& c : cases) {
    LocaleSetter setter(c.locale);
    EXPECT_STREQ(tr("plat_usage_label"), c.usage) << c.locale;
    EXPECT_STREQ(tr("loc_time_yesterday"), c.yesterday) << c.locale;
  }
  registerTranslations();  // a later call only counts
  // Line breaks and typographic quotes arrive unchanged.
  LocaleSetter de("de_DE");
  // Non-ASCII quotes and line breaks in catalogue texts come back byte for byte.
  EXPECT_STREQ(tr("plat_run_with_help"),
               "Mit \xe2\x80\x9e-help\xe2\x80\x9c erhalten Sie Nutzungsinformationen.");
  EXPECT_NE(std::string(tr("plat_configuration_param_usage")).find("deaktiviert werden\nWerte"),
            std::string::npos);
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(LocalizeTest, FirstRegistrationWinsAndEarlierLocalesWin) {
  LocaleSetter setter("de_DE");
  EXPECT_EQ(TransMap::current()->locales(), (LocaleList{"de_DE", "de", "en_US", "en"}));
  EXPECT_STREQ(tr("test_first"), "A");
  // Only English has it: the later locale answers, without a report.
  EXPECT_STREQ(tr("test_only_en"), "English only");
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(LocalizeTest, MissingKeyIsShownAndLogged) {
  // A missing key returns the key itself and logs an error, naming file and line when they are
  // given. tryTranslate returns null without logging, so three calls make two records.
  EXPECT_STREQ(translate("test_nowhere", "here.cxx", 12, false), "test_nowhere");
  EXPECT_STREQ(translate("test_nowhere", nullptr, 0, false), "test_nowhere");
  EXPECT_EQ(tryTranslate("test_nowhere", false), nullptr);
  const auto records = log.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 0);
  EXPECT_EQ(records[0].text, "Missing translation for \"test_nowhere\" (here.cxx:12)");
  EXPECT_EQ(records[1].text, "Missing translation for \"test_nowhere\"");

  // A missing plural key logs under its own wording and returns the key unchanged.
  EXPECT_STREQ(Localize::instance()->plural("test_nothing", 2, "p.cxx", 3), "test_nothing");
  EXPECT_EQ(log.takeTexts(),
            std::vector<std::string>{"Missing plural translation for \"test_nothing\" (p.cxx:3)"});
}

TEST_F(LocalizeTest, FinishedTextsLoseDoubledPercent) {
  // A second lookup returns the same finished text, which is not undoubled again.
  EXPECT_STREQ(tr("test_percent"), "100% done");
  EXPECT_STREQ(tr("test_percent"), "100% done");
  // The raw lookup keeps "%%" and the directive untouched.
  EXPECT_STREQ(trRaw("test_percent_raw"), "%D%% done");
  EXPECT_TRUE(takeErrors().empty());
}

// "%P" names the program in finished texts and formats alike; a "%" of the name is no
// directive. Texts looked up before keep their words; the next lookup has the new name.
TEST_F(LocalizeTest, TextsNameTheProgramByItsProductName) {
  Localize* catalogue = Localize::instance();
  // With no product name, %P stays in the text.
  catalogue->setProductName(nullptr);
  const char* unnamed = tr("test_product");
  EXPECT_STREQ(unnamed, "%P exited");

  // The name goes in word for word: its "%" and "%S" are neither undoubled nor filled. In the
  // formatted text, only the catalogue's own %S takes "no answer".
  catalogue->setProductName("Help 100% by %S");
  EXPECT_STREQ(unnamed, "%P exited");
  EXPECT_STREQ(tr("test_product"), "Help 100% by %S exited");
  EXPECT_STREQ(tr("test_product_escaped"), "100%Power by Help 100% by %S");
  EXPECT_STREQ(formatText(trRaw("test_product_raw"), "no answer").c_str(),
               "Contacting Help 100% by %S failed: no answer");
  {
    LocaleSetter de("de");
    EXPECT_STREQ(tr("test_product"), "Help 100% by %S wurde beendet");
  }

  // A pointer from an earlier lookup keeps the old name, and the next lookup uses the new one.
  const char* held = tr("test_product");
  catalogue->setProductName("Nimbrel by Farrowby");
  EXPECT_STREQ(held, "Help 100% by %S exited");
  EXPECT_STREQ(tr("test_product"), "Nimbrel by Farrowby exited");
  // A text that does not name the program stays where it was.
  const char* plain = tr("test_percent");
  catalogue->setProductName("Other");
  // A text without %P is not rebuilt when the name changes: the same pointer comes back.
  EXPECT_EQ(tr("test_percent"), plain);
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(LocalizeTest, OneKeyIsEitherRawOrFinished) {
  // The threadsafe style runs the death test in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_STREQ(tr("loc_time_tomorrow"), "tomorrow");
  // Once tr has returned the finished text, asking for the same key raw ends the process with this
  // message.
  EXPECT_DEATH(trRaw("loc_time_tomorrow"), "Can't use same string as both raw and formatted");
}

TEST(PluralSuffix, Rules) {
  struct Case {
    const char* locale;
    unsigned count;
    const char* suffix;
  };
  // From the table: en and de take "sing" only for 1. fr, es and pt or pt_BR take it for 0 and 1.
  // pt_PT takes it only for 1. ja, zh, ko and vi always take "many". Encoding and modifier are
  // ignored.
  const Case cases[] = {
      {"en", 0, "many"},    {"en_US", 1, "sing"}, {"en", 2, "many"},          {"de_DE", 0, "many"},
      {"fr", 0, "sing"},    {"fr_CA", 1, "sing"}, {"fr", 2, "many"},          {"pt", 0, "sing"},
      {"pt_BR", 0, "sing"}, {"pt-BR", 1, "sing"}, {"pt_PT", 0, "many"},       {"pt_PT", 1, "sing"},
      {"ja", 1, "many"},    {"zh_CN", 1, "many"}, {"ko", 0, "many"},          {"vi", 1, "many"},
      {"es", 1, "sing"},    {"", 1, "sing"},      {"pt_BR.UTF-8", 0, "sing"}, {"fr@x", 0, "sing"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(pluralSuffix(c.locale, c.count), c.suffix) << c.locale << " " << c.count;
}

TEST_F(LocalizeTest, PluralFollowsEachLocalesRule) {
  struct Case {
    const char* locale;
    unsigned count;
    const char* text;
  };
  const Case cases[] = {
      {"en", 0, "%D things"}, {"en", 1, "%D thing"},     {"de", 0, "%D Dinge"},
      {"fr", 0, "%D chose"},  {"fr", 2, "%D choses"},    {"fr_CA", 1, "%D chose"},
      {"pt", 0, "%D coisa"},  {"pt_PT", 0, "%D coisas"}, {"pt_PT", 1, "%D coisa"},
      {"ja", 1, "%D ko"},     {"es", 1, "%D thing"},
  };
  for (const Case& c : cases) {
    LocaleSetter setter(c.locale);
    // plural looks up the key followed by "_" and the suffix. es has no entry here, so the English
    // "%D thing" answers.
    EXPECT_STREQ(Localize::instance()->plural("test_items", c.count), c.text)
        << c.locale << " " << c.count;
  }
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(LocalizeTest, SettersGiveEachThreadItsOwnLanguage) {
  std::vector<std::string> seen(2);
  // Each thread records the text it saw, or "mixed" if the text changed during its 200 lookups.
  auto run = [&seen](int i, const char* locale) {
    LocaleSetter setter(locale);
    for (int n = 0; n < 200; ++n) {
      const char* text = tr("loc_time_tomorrow");
      if (seen[i].empty() || seen[i] == text)
        seen[i] = text;
      else
        seen[i] = "mixed";
    }
  };
  std::thread a(run, 0, "de");
  std::thread b(run, 1, "fr");
  a.join();
  b.join();
  EXPECT_EQ(seen[0], "morgen");
  EXPECT_EQ(seen[1], "demain");
  // The main thread keeps its own English text while the other threads run under their setters.
  EXPECT_STREQ(tr("loc_time_tomorrow"), "tomorrow");
}

TEST_F(LocalizeTest, NestedSettersRestoreInOrder) {
  {
    LocaleSetter fr("fr");
    EXPECT_STREQ(currentLocale().c_str(), "fr");
    {
      // A setter with no name inherits the enclosing setter's locale, not the process list.
      LocaleSetter inner;
      EXPECT_STREQ(currentLocale().c_str(), "fr");
      EXPECT_EQ(inner.osLocale().name, fr.osLocale().name);
      EXPECT_STREQ(tr("loc_time_yesterday"), "hier");
      LocaleSetter de("de");
      EXPECT_STREQ(tr("loc_time_yesterday"), "gestern");
    }
    EXPECT_STREQ(tr("loc_time_yesterday"), "hier");
  }
  EXPECT_STREQ(tr("loc_time_yesterday"), "yesterday");
  EXPECT_STREQ(currentLocale().c_str(), "en_US");
  // When the last setter ends, the thread is back on the process list and no setter is current.
  EXPECT_EQ(LocaleSetter::current(), nullptr);
}

TEST_F(LocalizeTest, PlatformTextsComeFromTheCatalogue) {
  LocaleSetter setter("es");
  // plat::translate reads this catalogue, and its misses are logged with file and line.
  EXPECT_STREQ(plat::translate("plat_usage_label"), "Uso:");
  EXPECT_STREQ(plat::translate("plat_nowhere", false, "x.cxx", 7), "plat_nowhere");
  EXPECT_EQ(takeErrors(),
            std::vector<std::string>{"Missing translation for \"plat_nowhere\" (x.cxx:7)"});
  // A library whose catalogue is not registered keeps the platform's English text.
  EXPECT_STREQ(plat::translate("http_proxy_param_proxyautoconfig"),
               plat::englishText("http_proxy_param_proxyautoconfig"));
  // Texts that the platform library shows come from the catalogue of their own library.
  EXPECT_STREQ(plat::translate("loc_time_yesterday"), "ayer");
}

TEST_F(LocalizeTest, MsgIdTranslatesWhereItIsShown) {
  // The id is made before the setter, but the text is looked up when text() is called, so it is in
  // Portuguese.
  const MsgId id("loc_time_tomorrow");
  LocaleSetter setter("pt_BR");
  EXPECT_STREQ(id.text(), "amanh\xc3\xa3");
}

}  // namespace
}  // namespace loc

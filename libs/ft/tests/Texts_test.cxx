// The texts that file transfer shows: every key in use has its text in each of the five
// languages, and the English ones are those the system's users know.

#include <ft/FtTexts.h>
#include <ftCommon/FtCommonTexts.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>

#include <gtest/gtest.h>

#include <string>

namespace ft {
namespace {

TEST(FtTexts, KeysInUseHaveTheirTextsInEveryLanguage) {
  registerTranslations();
  ftCommon::registerTranslations();
  // Once is enough: a second call adds nothing and changes nothing.
  EXPECT_EQ(registerTranslations(7), 7);
  const struct {
    const char* key;
    const char* english;
  } used[] = {
      {"ft_sharedownloader_err_notready",
       "Storage device is not ready or media/disk is not present."},
      {"ft_downloadsdialog_status_cancelled", "Download cancelled."},
      {"ft_downloadsdialog_withdrawn", "Files withdrawn by source"},
      {"ft_param_fetchdir", "Directory in which to store transferred files."},
      {"ft_permission_desc", "Transfer files in either direction"},
      {"ftCommon_param_sharefiles", "Allow connected users to transfer files."},
  };
  for (const char* lang : {"de", "es", "fr", "en", "pt"}) {
    loc::LocaleSetter locale(lang);
    for (const auto& u : used) {
      const char* text = loc::tryTranslate(u.key, false);
      ASSERT_NE(text, nullptr) << lang << " " << u.key;
      if (std::string(lang) == "en")
        EXPECT_STREQ(text, u.english);
      else
        EXPECT_STRNE(text, u.english) << lang << " " << u.key;
    }
  }
  // Another language falls back rather than showing the key.
  loc::LocaleSetter other("ja");
  EXPECT_STREQ(loc::tr("ft_downloadsdialog_status_cancelled"), "Download cancelled.");
}

// A count of files takes the form its language's rule asks for: French and Brazilian Portuguese
// count 0 as one, English, German and Portugal's Portuguese do not. A language without texts
// falls back to the English ones, under the English rule.
TEST(FtTexts, FileCountsTakeEachLanguagesPluralForm) {
  registerTranslations();
  const struct {
    const char* locale;
    unsigned count;
    const char* text;
  } cases[] = {
      {"en", 0, "0 files"},      {"en", 1, "1 file"},       {"en", 2, "2 files"},
      {"fr", 0, "0 fichier"},    {"fr", 1, "1 fichier"},    {"fr", 2, "2 fichiers"},
      {"de", 0, "0 Dateien"},    {"pt_BR", 0, "0 arquivo"}, {"pt_PT", 0, "0 arquivos"},
      {"pt_PT", 1, "1 arquivo"}, {"fr_CA", 1, "1 fichier"}, {"ja", 1, "1 file"},
  };
  for (const auto& c : cases) {
    loc::LocaleSetter locale(c.locale);
    EXPECT_STREQ(
        loc::Localize::instance()->translatePlural("ft_shareproxy_num_files", c.count).c_str(),
        c.text)
        << c.locale << " " << c.count;
  }
}

}  // namespace
}  // namespace ft

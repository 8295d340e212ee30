#include <product/Product.h>

#include <loc/Localize.h>
#include <os/ExePath.h>
#include <plat/Configuration.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// A catalogue lying beside the test program for as long as it lives.
class LooseCatalogue {
 public:
  LooseCatalogue(const char* locale, const std::string& po)
      : path_(std::string(os::getModuleDir().c_str()) + "/strings." + locale + ".po") {
    std::ofstream(path_) << po;
  }
  ~LooseCatalogue() { unlink(path_.c_str()); }
  LooseCatalogue(const LooseCatalogue&) = delete;
  LooseCatalogue& operator=(const LooseCatalogue&) = delete;

 private:
  std::string path_;
};

TEST(TranslationDirs, ALooseCatalogueBesideTheProgramOverridesABuiltInText) {
  plat::registerTranslations();
  product::setupApp("product_test", "ProductTest", nullptr);
  // A locale of its own, so nothing else in the folder answers for it.
  LooseCatalogue po("xx", "msgid \"plat_usage_label\"\nmsgstr \"Gebrauch:\"\n");
  plat::Configuration::global()->setParameter("Locale", "xx", 10);
  EXPECT_STREQ(loc::tr("plat_usage_label"), "Usage:");  // no folder is searched yet

  product::setTranslationDirs();
  EXPECT_STREQ(loc::tr("plat_usage_label"), "Gebrauch:");
  EXPECT_STREQ(loc::tr("plat_string_too_long"), "String too long");  // not in the file
}

}  // namespace

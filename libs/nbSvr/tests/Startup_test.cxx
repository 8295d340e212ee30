// The branding record read from its document, and the start-up of a process whose built-in
// branding names "A&B Ltd.": the names the application, its log and its folders take from it.

#include <nbSvr/Branding.h>
#include <nbSvr/ProcessModes.h>

#include <product/ProductInfo.h>

#include <os/AppInfo.h>
#include <os/ExePath.h>
#include <os/UserAgent.h>
#include <plat/Configuration.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nbSvr {
namespace {

std::string text(const plat::String& s) {
  return s.isNull() ? "(null)" : s.c_str();
}

// A damaged document is logged as an error that names the fault.
TEST(Branding, ReadsTheDocumentOrNothing) {
  struct Case {
    const char* json;
    const char* teamId;
    const char* companyName;
    const char* companyFileName;
    const char* fault;  // in the error line; null: none logged
  };
  const Case cases[] = {
      {R"({"teamId":"T1","userAgent":"ua","companyName":"A&B Ltd."})", "T1", "A&B Ltd.", "A_B_Ltd_",
       nullptr},
      {R"({"teamId":"T1","userAgent":"ua","companyName":"Fjörd 2"})", "T1", "Fjörd 2", "Fj_rd_2",
       nullptr},
      // No company: the team stays, the names fall back to the maker's.
      {R"({"teamId":"T1","userAgent":"ua"})", "T1", "(null)", "(null)", nullptr},
      // A number for the team, a missing user agent, a company of another type, bad JSON: the
      // whole record is empty.
      {R"({"teamId":42,"userAgent":"ua","companyName":"C"})", "(null)", "(null)", "",
       "\"teamId\" is not a text"},
      {R"({"teamId":"T1","companyName":"C"})", "(null)", "(null)", "", "no \"userAgent\""},
      {R"({"teamId":"T1","userAgent":"ua","companyName":7})", "(null)", "(null)", "",
       "\"companyName\" is not a text"},
      {R"({"teamId":"T1",)", "(null)", "(null)", "", "Truncated JSON"},
      {R"(["T1"])", "(null)", "(null)", "", "not a JSON object"},
  };
  plat::test::CollectDest log("collect");
  plat::applyLogParameter("Branding:collect:100");
  for (const Case& c : cases) {
    Branding b;
    b.read(c.json, static_cast<int>(std::strlen(c.json)));
    EXPECT_EQ(text(b.teamId), c.teamId) << c.json;
    EXPECT_EQ(text(b.companyName), c.companyName) << c.json;
    EXPECT_EQ(text(b.companyFileName), c.companyFileName) << c.json;
    std::vector<plat::test::LogRecord> lines = log.take();
    if (!c.fault) {
      EXPECT_TRUE(lines.empty()) << c.json;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.json;
    EXPECT_EQ(lines[0].level, 0) << c.json;
    EXPECT_EQ(lines[0].text.rfind("The built-in branding (branding.json) is damaged, the program "
                                  "runs unbranded: ",
                                  0),
              0u)
        << lines[0].text;
    EXPECT_NE(lines[0].text.find(c.fault), std::string::npos) << lines[0].text;
  }
  plat::applyLogParameter("");
  os::setUserAgentSuffix(nullptr);
}

TEST(ProcessModes, FirstArgumentExactly) {
  struct Case {
    std::vector<const char*> args;
    ProcessMode mode;
  };
  const Case cases[] = {
      {{"nimbrel"}, ProcessMode::kServer},
      {{"nimbrel", "-foo"}, ProcessMode::kServer},
      {{"nimbrel", "-UI"}, ProcessMode::kServer},
      {{"nimbrel", "Log=*:file:100"}, ProcessMode::kServer},
      {{"nimbrel", "-ui"}, ProcessMode::kUi},
      {{"nimbrel", "-agent", "user"}, ProcessMode::kAgent},
      {{"nimbrel", "-service", "/var/log"}, ProcessMode::kService},
      {{"nimbrel", "-fopshelper"}, ProcessMode::kFopsHelper},
      {{"nimbrel", "-annotator"}, ProcessMode::kAnnotator},
      {{"nimbrel", "-logonSession"}, ProcessMode::kLogonSession},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args)
      argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    EXPECT_EQ(modeOf(static_cast<int>(c.args.size()), argv.data()), c.mode) << c.args.back();
  }
  EXPECT_STREQ(modeSuffix(ProcessMode::kServer), "");
  EXPECT_STREQ(modeSuffix(ProcessMode::kService), "");
  EXPECT_STREQ(modeSuffix(ProcessMode::kUi), "-ui");
}

// The only test of this program that runs the start-up: it sets the process's identity.
TEST(ProcessModes, BrandedIdentityOfTheUiProcess) {
  init(os::getModuleFileName(nullptr, false, false).c_str(), ProcessMode::kUi);
  EXPECT_TRUE(startupComplete());
  EXPECT_STREQ(os::AppInfo::app(), "NimbrelByA_B_Ltd_-ui");
  EXPECT_STREQ(os::AppInfo::productName(), "Nimbrel by A&B Ltd.");
  plat::Configuration* global = plat::Configuration::global();
  EXPECT_EQ(std::string(global->getParameter("LogFile")->getValueString().c_str()),
            "NimbrelByA_B_Ltd_-ui.log");
  EXPECT_EQ(std::string(global->getParameter("LogDir")->getValueString().c_str()),
            "$LOCALAPPDATA/NimbrelByA_B_Ltd_");
  EXPECT_EQ(std::string(global->getParameter("Log")->getValueString().c_str()), "*:file:100");
  EXPECT_EQ(std::string(Branding::instance().teamId.c_str()), "T3stTeam0000000000A");
  EXPECT_NE(std::string(os::getUserAgent().c_str()).find(" branding/1.0_T3stTeam0000000000A_"),
            std::string::npos);
  // The company folder is the parent of the application's folder.
  const char* company = std::getenv("LOCAL_APPDATA_COMPANY");
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_TRUE(company && local);
  EXPECT_EQ(std::string(company), std::string(local) + "/Kandrel");

  const std::string about = product::aboutText();
  EXPECT_EQ(about.rfind("Nimbrel by A&B Ltd. 3.4.1 (r6) ", 0), 0u) << about;
  EXPECT_NE(about.find("Copyright (C) "), std::string::npos);
  EXPECT_NE(about.find("Kandrel(R) and Nimbrel(TM)"), std::string::npos);
  EXPECT_EQ(about.find("©"), std::string::npos);
  EXPECT_NE(about.find("/kiv/7/"), std::string::npos);
  for (size_t start = 0, end; start < about.size(); start = end + 1) {
    end = about.find('\n', start);
    if (end == std::string::npos) end = about.size();
    EXPECT_LE(end - start, 79u) << about.substr(start, end - start);
  }
  // The about box keeps the signs, escapes the notices and links the acknowledgements.
  const std::string markup = product::aboutMarkup();
  EXPECT_NE(markup.find("©"), std::string::npos);
  EXPECT_NE(markup.find("<a href=\"https://docs.kandrel.example/kiv/7/"), std::string::npos);

  // A change of language rebuilds the texts.
  global->setParameter("Locale", "de_DE", plat::kPriorityPreference);
  EXPECT_NE(std::string(product::aboutText()).find("Alle Rechte vorbehalten"), std::string::npos);
  EXPECT_NE(std::string(product::aboutMarkup()).find("Klicken Sie"), std::string::npos);
  global->setParameter("Locale", "en_US", plat::kPriorityPreference);
}

}  // namespace
}  // namespace nbSvr

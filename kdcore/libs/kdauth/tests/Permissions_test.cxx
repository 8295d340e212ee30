/*
 * Tests the permission letter table, with four server letters added for each test, group
 * expansion, parsing into granted and marked letters, canonical text, restrict and the predicates.
 * A last test registers the translation catalogue and reads texts under two locales.
 */
#include <kdauth/Permissions.h>

#include <loc/LocaleSetter.h>

#include <gtest/gtest.h>

#include <string>

namespace kdauth {
namespace {

// The server's own letters, registered as the application does at start-up.
class PermissionsTest : public ::testing::Test {
 protected:
  // The third argument lists the groups the letter joins: 'l' with "fdv" shows up in
  // groupMembers('v').
  void SetUp() override {
    Permissions::registerPermission('l', "Hear audio from the desktop", "fdv", "AudioEnable");
    Permissions::registerPermission('w', "Record the session", "fd", "SessionRecordEnable");
    Permissions::registerPermission('x', "Allow users to annotate", "fd", "EnableAnnotation");
    Permissions::registerPermission('t', "Transfer files in either direction", "fd", "ShareFiles");
  }
  void TearDown() override {
    // Unregistering returns the table to its built-in letters, so no registration leaks into the
    // next test.
    for (char c : {'l', 'w', 'x', 't'})
      Permissions::unregisterPermission(c);
  }
};

// Scans 'a' to 'z', so the result is alphabetical whatever the input order; e.g. "fdv-k!x" gives
// granted "clpqstw".
std::string letters(const Permissions& p, int value) {
  std::string s;
  for (char c = 'a'; c <= 'z'; ++c)
    if (p.value(c) == value) s += c;
  return s;
}

TEST_F(PermissionsTest, TableAndGroups) {
  std::string order;
  for (const PermissionDefn& d : Permissions::codeTable())
    order += d.code;
  // Registered letters are inserted before 'q', which stays at the end.
  EXPECT_EQ(order, "skpclwxtq");  // q stays last
  // 'q' belongs to group 'f' but not to 'd'.
  EXPECT_STREQ(Permissions::groupMembers('f').c_str(), "skpcqlwxt");
  EXPECT_STREQ(Permissions::groupMembers('d').c_str(), "skpclwxt");
  EXPECT_STREQ(Permissions::groupMembers('v').c_str(), "sl");
  EXPECT_STREQ(Permissions::groupMembers('i').c_str(), "kpc");

  const PermissionDefn* c = Permissions::findDefinition('c');
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->params.size(), 2u);
  EXPECT_STREQ(c->params[1].c_str(), "SendCutText");
  EXPECT_EQ(Permissions::findDefinition('z'), nullptr);
  // A group letter or a taken letter is refused.
  EXPECT_THROW(Permissions::registerPermission('f', "x", "", ""), plat::Exception);
  EXPECT_THROW(Permissions::registerPermission('k', "x", "", ""), plat::Exception);
}

TEST_F(PermissionsTest, Parse) {
  struct Case {
    const char* str;
    const char* granted;
    const char* marked;
    const char* canonical;
  } cases[] = {
      {"fdv-k!x", "clpqstw", "x", "clpqstw!x"},
      {"", "", "", ""},
      {"0", "", "", ""},
      {"v", "ls", "", "ls"},
      {"f-k", "clpqstwx", "", "clpqstwx"},
      {"+k!p", "k", "p", "k!p"},
      {"zk", "kz", "", "kz"},  // letters without a definition are accepted
      {"-k", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.str);
    Permissions p(c.str);
    EXPECT_EQ(letters(p, Permissions::Granted), c.granted);
    EXPECT_EQ(letters(p, Permissions::Marked), c.marked);
    // The text is kept verbatim until canonicalise, which writes granted letters sorted, then '!'
    // and the marked ones.
    EXPECT_STREQ(p.toString(), c.str);  // the parsed text until canonicalised
    p.canonicalise();
    EXPECT_STREQ(p.toString(), c.canonical);
    // Any parsed string counts as explicit, even the empty one; only a default-constructed set
    // does not.
    EXPECT_TRUE(p.isExplicit());
  }
}

TEST_F(PermissionsTest, BadStringsLeaveNothingGranted) {
  // Each string has a foreign character, a second '!' or sign, a sign after '!', a doubled sign or
  // a trailing sign.
  for (const char* bad : {"A", "k!x!y", "k!x-p", "--k", "++k", "-k+", "sk p", "skp?"}) {
    SCOPED_TRACE(bad);
    Permissions p("fd");
    try {
      p.setFromString(bad);
      ADD_FAILURE() << "accepted";
    } catch (const Permissions::ParseException& e) {
      EXPECT_EQ(std::string(e.str()), std::string("Invalid permissions string: ") + bad);
      EXPECT_STREQ(e.typeName(), "PermissionsParse");
    }
    // A failed parse clears the set even though it started as "fd"; it does not keep the old
    // value.
    EXPECT_FALSE(p.anyGranted());
    EXPECT_EQ(letters(p, Permissions::Marked), "");
  }
}

TEST_F(PermissionsTest, Restrict) {
  Permissions a("skp");
  // A letter granted here but marked in the other ends up marked, so p survives only as marked.
  a.restrict(Permissions("sk!p"));
  EXPECT_EQ(letters(a, Permissions::Granted), "ks");
  EXPECT_EQ(letters(a, Permissions::Marked), "p");
  EXPECT_STREQ(a.toString(), "sk!p");  // equals the other: takes its text
  EXPECT_TRUE(a.isExplicit());

  Permissions d("sp");
  d.restrict(Permissions("sk!p"));
  // The result "s!p" differs from both inputs, so the canonical text is used and the set is no
  // longer explicit.
  EXPECT_STREQ(d.toString(), "s!p");  // changed and differs from the other: canonical
  EXPECT_FALSE(d.isExplicit());

  Permissions b("skp");
  b.restrict(Permissions("sk"));
  EXPECT_STREQ(b.toString(), "sk");  // equals the other: takes its text
  EXPECT_TRUE(b.isExplicit());

  Permissions c("ks");
  c.restrict(Permissions("skp"));  // nothing changes: the text stays
  EXPECT_STREQ(c.toString(), "ks");
  // sameText compares text, not letters: "ks" and "sk" differ.
  EXPECT_TRUE(Permissions::sameText(c, Permissions("ks")));
  EXPECT_FALSE(Permissions::sameText(c, Permissions("sk")));
}

TEST_F(PermissionsTest, Predicates) {
  // "!kp" only marks k and p, so nothing is granted; granting p alone is enough for input, while
  // v's letters s and l are not.
  EXPECT_FALSE(Permissions("!kp").allowsInput());
  EXPECT_FALSE(Permissions("!kp").anyGranted());
  EXPECT_TRUE(Permissions("p").allowsInput());
  EXPECT_FALSE(Permissions("v").allowsInput());
  Permissions none;
  EXPECT_STREQ(none.toString(), "");
  EXPECT_FALSE(none.isExplicit());
}

TEST(AuthTexts, TranslatedDescriptions) {
  registerTranslations();
  // A second registration changes nothing.
  registerTranslations();  // later calls do nothing
  loc::LocaleSetter de("de");
  EXPECT_STREQ(loc::tr("kdauth_error_access_denied"), "Zugriff verweigert");
  loc::LocaleSetter en("en");
  EXPECT_STREQ(loc::tr("kdauth_nomatchingauthmethods"), "No matching authentication methods");
}

}  // namespace
}  // namespace kdauth

/*
 * Tests the PO catalogue reader and the override-file loading built on it. Most tests pass text
 * through the fixture's read helper, which calls readPo straight into the shared Localize instance
 * under a made-up locale. They then check the logged errors and what lookup finds under that
 * locale. One test builds random catalogues and compares the entries readPo hands to a sink with
 * the lines a Python helper prints for the same text, run as a peer process. The remaining tests
 * point Localize at the fixture data folder and follow, through the log, which files each
 * LocaleSetter loads. Each of those tests clears the override folders before it ends.
 */
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <loc/PoFile.h>

#include "LocTestUtil.h"

#include <plat/File.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace loc {
namespace {

// Fixtures and the helper script are found from the NB_SOURCE_ROOT macro, so the tests do not
// depend on the working directory.
const std::string kTests = std::string(NB_SOURCE_ROOT) + "/kdcore/base/loc/tests";
const std::string kData = kTests + "/data";

class PoFileTest : public test::LocalizeLogTest {
 protected:
  // Every test starts under en, so a locale left behind by an earlier test does not leak in.
  void SetUp() override {
    LocalizeLogTest::SetUp();
    test::useLocale("en");
  }

  // Reads text as the source "t.po" under a locale of its own and returns the error lines.
  std::vector<std::string> read(const char* text, const char* locale) {
    // Discards earlier log records, so takeErrors returns only what this read logged.
    log.take();
    rdr::MemInStream in(text, static_cast<int>(std::strlen(text)));
    {
      // The lock is held for the whole readPo call, which writes into the shared Localize
      // instance.
      std::lock_guard<std::recursive_mutex> lock(Localize::instance()->mutex());
      readPo(in, "t.po", locale, Localize::instance());
    }
    return takeErrors();
  }

  // The text of key under locale alone, or null.
  static std::string lookup(const char* locale, const char* key) {
    // The setter exists only for the duration of this call, and the lookup runs while it is in
    // effect.
    LocaleSetter setter(locale);
    const char* text = tryTranslate(key, false);
    // A null result becomes "(none)", which keeps a stored empty text ("") distinct from a missing
    // entry.
    return text ? text : "(none)";
  }
};

TEST_F(PoFileTest, EntriesAreStoredUnderTheLocale) {
  // An empty vector means the read logged no errors. The en lookup below shows that the entry went
  // only to qa_ONE.
  EXPECT_TRUE(read("msgid \"Hello\"\nmsgstr \"Hallo\"", "qa_ONE").empty());
  EXPECT_EQ(lookup("qa_ONE", "Hello"), "Hallo");
  EXPECT_EQ(lookup("en", "Hello"), "(none)");

  // CRLF line ends and comment lines are accepted. Continuation strings are joined to their field:
  // msgid "multi" followed by "line" gives the key "multiline". msgstr "" followed by two lines
  // gives the text checked below, with the escapes decoded.
  EXPECT_TRUE(read("# comment\r\n"
                   "msgid \"multi\"\r\n"
                   "\"line\"\r\n"
                   "msgstr \"\"\r\n"
                   "\"first \\\"quoted\\\"\\n\"\r\n"
                   "\"second\\t\\\\\"\r\n"
                   "\r\n"
                   "msgid \"\"\n"
                   "msgstr \"header\"\n"
                   "\n"
                   "msgid \"empty\"\n"
                   "msgstr \"\"\n",
                   "qa_TWO")
                  .empty());
  EXPECT_EQ(lookup("qa_TWO", "multiline"), "first \"quoted\"\nsecond\t\\");
  // The header entry, whose msgid is empty, is not stored as a text.
  EXPECT_EQ(lookup("qa_TWO", ""), "(none)");
  // An empty text hides the compiled-in one.
  EXPECT_EQ(lookup("qa_TWO", "empty"), "");
}

TEST_F(PoFileTest, ErrorsAreLoggedPerLineAndReadingGoesOn) {
  struct Case {
    const char* text;
    std::vector<std::string> errors;
    const char* key;
    const char* stored;
  };
  const Case cases[] = {
      {"msgid \"a\" x\nmsgstr \"b\"\n", {"t.po:1 Junk following string data"}, "a", "b"},
      {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", {"t.po:3 Bad command or string"}, "a", "b"},
      // An entry with no empty line before it.
      {"msgid \"c\"\nmsgstr \"d\"\nmsgid \"a\"\nmsgstr \"b\"\n", {}, "a", "b"},
      {"msgid \"a\"\nmsgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"\n", {}, "c", "d"},
      // A plural entry is dropped whole; the next entry keeps its own key.
      {"msgid \"n\"\nmsgid_plural \"ns\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\n\n"
       "msgid \"a\"\nmsgstr \"b\"\n",
       {"t.po:2 Expected msgstr", "t.po:3 Expected msgstr", "t.po:4 Expected msgstr",
        "t.po:5 Expected msgstr", "t.po:6 Expected msgstr"},
       "n",
       "(none)"},
      {"msgid \"n\"\nmsgid_plural \"ns\"\nmsgstr[0] \"x\"\n\nmsgid \"a\"\nmsgstr \"b\"\n",
       {"t.po:2 Expected msgstr", "t.po:3 Expected msgstr", "t.po:4 Expected msgstr",
        "t.po:5 Expected msgstr"},
       "a",
       "b"},
      {"msgid \"a\"\n\nmsgstr \"b\"\n", {"t.po:2 Expected msgstr"}, "a", "b"},
      // An entry with a context is dropped whole, its context's continuation lines too; the
      // entries around it are kept.
      {"msgctxt \"x\"\nmsgid \"a\"\nmsgstr \"b\"\n", {"t.po:1 Expected msgid"}, "a", "(none)"},
      {"msgctxt \"\"\n\"x\"\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"d\"\n",
       {"t.po:1 Expected msgid"},
       "c",
       "d"},
      {"msgid \"c\"\nmsgstr \"d\"\nmsgctxt \"x\"\nmsgid \"a\"\nmsgstr \"b\"\n",
       {"t.po:3 Expected msgid"},
       "c",
       "d"},
      // A string outside an entry is refused, never added to the next entry's text.
      {"\"stray\"\nmsgid \"a\"\nmsgstr \"b\"\n", {"t.po:1 Bad command or string"}, "a", "b"},
      {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr \"b\"\n", {"t.po:2 Expected msgstr"}, "a", "b"},
      {"msgid\nmsgid \"a\"\nmsgstr \"b\"\n", {"t.po:1 Bad command or string"}, "a", "b"},
      {"msgid x\"a\"\nmsgid \"a\"\nmsgstr \"b\"\n",
       {"t.po:1 Junk preceding string data", "t.po:2 Expected msgstr"},
       "a",
       "b"},
      {"msgid \"a\"\nmsgstr \"b\\q\"\n", {"t.po:2 Invalid escape code"}, "a", "b"},
      {"msgid \"a\"\nmsgstr \"b\\", {"t.po:2 Invalid escape at end"}, "a", "b"},
      {"msgid \"a\"\nmsgstr \"b\n", {"t.po:2 Missing terminator"}, "a", "b"},
      {"msgid \"a\"\nmsgstr \"b\" \n", {"t.po:2 Junk following string data"}, "a", "b"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own locale (qa_E0, qa_E1, ...), so entries from one case cannot satisfy
    // another case's lookup.
    const std::string locale = "qa_E" + std::to_string(n++);
    // The vectors are compared whole, so the count, the order and the line numbers of the errors
    // all matter. Streaming the text shows which case failed.
    EXPECT_EQ(read(c.text, locale.c_str()), c.errors) << c.text;
    EXPECT_EQ(lookup(locale.c_str(), c.key), c.stored) << c.text;
  }
}

// The byte 0xff is not valid UTF-8. It is reported with the key and locale, and the stored text
// keeps the bytes around it with the bad byte replaced by the three bytes expected below.
TEST_F(PoFileTest, BadUtf8IsRepairedAndReported) {
  EXPECT_EQ(read("msgid \"k\"\nmsgstr \"a\xff"
                 "b\"\n",
                 "qa_UTF"),
            std::vector<std::string>{"t.po:2 Bad UTF-8 (k) for 'qa_UTF' locale"});
  EXPECT_EQ(lookup("qa_UTF", "k"),
            "a\xef\xbf\xbd"
            "b");
}

// Catalogues of every shape the reader takes or skips (fuzzy and plural entries, comments,
// continuation lines, escapes, entries with and without empty lines between them) read as GNU
// msgfmt reads them, fuzzy entries included.
TEST_F(PoFileTest, GeneratedCataloguesReadAsMsgfmtReadsThem) {
  // The fixed seed builds the same catalogues on every run, so a failure repeats.
  std::mt19937 random(12);
  // Returns a value from 0 to n-1.
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  auto text = [&](int i) {
    static const char* pieces[] = {"a",    "Wort", " ",  "\\n",      "\\t",
                                   "\\\"", "\\\\", "%s", "\xc3\xbc", "?"};
    // The index prefix keeps the keys of a catalogue distinct. Zero to four pieces are appended
    // after it.
    std::string t = "k" + std::to_string(i);
    for (int n = pick(5); n > 0; --n)
      t += pieces[pick(10)];
    return t;
  };
  // A string field: on one line, or split over continuation lines.
  auto field = [&](const char* keyword, const std::string& value) {
    // Two picks in three write the value on one line. Otherwise the value is split at its first
    // space: "k3a Wort" becomes msgid "", then "k3a", then " Wort". A value with no space ends
    // with an empty continuation "".
    if (pick(3)) return std::string(keyword) + " \"" + value + "\"\n";
    std::string out = std::string(keyword) + " \"\"\n";
    size_t cut = value.find(' ');
    if (cut == std::string::npos) cut = value.size();
    return out + "\"" + value.substr(0, cut) + "\"\n\"" + value.substr(cut) + "\"\n";
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // The header declares a UTF-8 charset, which the non-ASCII piece needs.
    std::string po = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 0; i < 40; ++i) {
      // Picks 4 and 5 add nothing, so about a third of the entries have no preceding material.
      switch (pick(6)) {
        case 0:
          // The fuzzy flag belongs to the entry written right after it. The test expects that
          // entry to be read, as msgfmt does here.
          po += "#, fuzzy\n";
          break;
        case 1:
          po += "# translator\n#. extracted\n#: file.cxx:12\n#| msgid \"old\"\n";
          break;
        case 2:
          // readPo reports plural entries as errors. Those errors are cleared at the takeErrors
          // call below.
          po += "msgid \"p" + std::to_string(i) + "\"\nmsgid_plural \"ps\"\n" +
                "msgstr[0] \"one\"\nmsgstr[1] \"more\"\n\n";
          break;
        case 3:
          po += "#~ msgid \"gone" + std::to_string(i) + "\"\n#~ msgstr \"weg\"\n\n";
          break;
      }
      const std::string key = text(i);
      po += field("msgid", key);
      po += field("msgstr", "t" + key);
      // Half the entries get an empty line after them. The rest run straight into the next comment
      // or entry.
      if (pick(2)) po += "\n";
    }

    // Each entry is recorded as the hex of its key and value, so byte differences show and the
    // lines match the peer's output format.
    struct Collect : PoEntrySink {
      void addEntry(const char* key, const char* value) override {
        entries.push_back(plat::test::hex(key) + " " + plat::test::hex(value));
      }
      std::vector<std::string> entries;
    } ours;
    rdr::MemInStream in(po.data(), static_cast<int>(po.size()));
    // The reader writes into the local sink, not into Localize, so nothing is stored under qa_GEN.
    readPo(in, "t.po", "qa_GEN", ours);
    takeErrors();  // the plural entries are reported

    // The whole catalogue goes to the Python script. Its output is read back one entry per line.
    const plat::test::PeerRun msgfmt =
        plat::test::runOnCases("/usr/bin/python3 " + kTests + "/po_entries.py", po);
    // A failing script stops this round and prints the catalogue that caused it.
    ASSERT_EQ(msgfmt.status, 0) << po;
    std::vector<std::string> theirs;
    std::istringstream lines(msgfmt.out);
    for (std::string line; std::getline(lines, line);)
      theirs.push_back(line);
    // Both lists are sorted, so the comparison checks which entries appear and how often, not
    // their order.
    std::sort(ours.entries.begin(), ours.entries.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours.entries, theirs) << po;
  }
}

TEST_F(PoFileTest, FixturesPassMsgfmt) {
  for (const char* name : {"strings.de.po", "strings.de_AT.po", "resource/strings.es_MX.po"}) {
    // The path is quoted, and 2>&1 puts msgfmt's complaints into the test output. std::system
    // yields 0 only when the command exits 0.
    const std::string cmd = "msgfmt --check -o /dev/null '" + kData + "/" + name + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
  }
}

TEST_F(PoFileTest, OverrideFilesWinForTheirLocaleAndItsLanguage) {
  Localize::instance()->setOverrideFolders({kData.c_str()});
  log.take();
  {
    LocaleSetter de("de");
    EXPECT_STREQ(tr("loc_time_tomorrow"),
                 "\xc3\xbc"
                 "bermorgen?");
    EXPECT_STREQ(tr("test_po_joined"), "zusammengef\xc3\xbcgt");
    // An empty text in the override file hides the compiled-in one.
    EXPECT_STREQ(tr("plat_usage_label"), "");
    EXPECT_STREQ(tr("loc_time_yesterday"), "gestern");
  }
  {
    // de_AT reads its own file. A key missing from that file, such as test_po_joined, gets the de
    // text.
    LocaleSetter at("de_AT");
    EXPECT_STREQ(tr("loc_time_tomorrow"), "morgen (AT)");
    EXPECT_STREQ(tr("test_po_joined"), "zusammengef\xc3\xbcgt");
  }
  std::vector<std::string> loaded;
  for (plat::test::LogRecord& r : log.take())
    if (r.text.rfind("Loaded strings from ", 0) == 0) loaded.push_back(r.text);
  // strings.de.po is loaded once, during the de scope, and the de_AT scope loads only its own
  // file.
  EXPECT_EQ(loaded,
            (std::vector<std::string>{"Loaded strings from " + kData + "/strings.de.po",
                                      "Loaded strings from " + kData + "/strings.de_AT.po"}));
  // Each locale is searched once: a second setter reads nothing.
  { LocaleSetter again("de"); }
  // Every remaining record is checked, not only the ones that begin with the load message.
  for (plat::test::LogRecord& r : log.take())
    EXPECT_EQ(r.text.find("Loaded strings"), std::string::npos);
  // Clearing the folders keeps later tests from loading the fixtures.
  Localize::instance()->setOverrideFolders({});
}

TEST_F(PoFileTest, BuiltInCatalogueComesBeforeTheFolders) {
  Localize::instance()->setOverrideFolders({kData.c_str()});
  log.take();
  {
    // es_MX is taken from the built-in resource even though a folder is set, and the log shows
    // that single load.
    LocaleSetter mx("es_MX");
    EXPECT_STREQ(tr("loc_time_tomorrow"),
                 "ma\xc3\xb1"
                 "ana (MX)");
    EXPECT_STREQ(tr("loc_time_yesterday"), "ayer");
  }
  std::vector<std::string> loaded;
  for (plat::test::LogRecord& r : log.take())
    if (r.text.rfind("Loaded strings from ", 0) == 0) loaded.push_back(r.text);
  EXPECT_EQ(loaded,
            std::vector<std::string>{"Loaded strings from built-in resource strings.es_MX.po"});
  // No built-in resource exists for es_AR, so the call returns false.
  EXPECT_FALSE(loadOverrideResource("es_AR", Localize::instance()));
  Localize::instance()->setOverrideFolders({});
}

TEST_F(PoFileTest, OnlyPlainLocaleNamesNameFiles) {
  // Names with a dash, a dot or path parts are refused, and fr has no file. None of these counts
  // as an error, as the check below shows.
  EXPECT_FALSE(loadOverrideFile(kData.c_str(), "de-DE", Localize::instance()));
  EXPECT_FALSE(loadOverrideFile(kData.c_str(), "de.UTF-8", Localize::instance()));
  EXPECT_FALSE(loadOverrideFile(kData.c_str(), "../data/strings.de", Localize::instance()));
  EXPECT_FALSE(loadOverrideFile(kData.c_str(), "fr", Localize::instance()));
  EXPECT_TRUE(takeErrors().empty());
}

TEST_F(PoFileTest, UnreadableFileIsReportedAndKeepsWhatWasRead) {
  // mkdtemp replaces the XXXXXX in place, so dir holds the created path afterwards.
  char dir[] = "/tmp/loc_po_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string path = std::string(dir) + "/strings.qa_LONG.po";
  {
    std::ofstream f(path);
    // The first entry is complete before the 300000-character msgid that makes the load fail.
    f << "msgid \"before\"\nmsgstr \"kept\"\n\nmsgid \"" << std::string(300000, 'x') << "\"\n";
  }
  {
    std::lock_guard<std::recursive_mutex> lock(Localize::instance()->mutex());
    EXPECT_FALSE(loadOverrideFile(dir, "qa_LONG", Localize::instance()));
  }
  const auto errors = takeErrors();
  ASSERT_EQ(errors.size(), 1u);
  // Only the prefix of the message and the path in it are checked. The rest of the message is
  // free.
  EXPECT_EQ(errors[0].rfind("Error loading strings from " + path + ": ", 0), 0u) << errors[0];
  EXPECT_EQ(lookup("qa_LONG", "before"), "kept");
  // The file is removed first, because rmdir only removes an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace loc

/*
 * Tests the two text forms of a Configuration. writeXmlConfig and readXmlConfig turn a group, its
 * child groups included, into a config document and back, with an optional XmlParamFilter on
 * either side, secret values hidden, and errors thrown as plat::Exception. writeParamLines,
 * readParamLines and readParamLine move name=value lines with backslash escapes to and from a
 * ParamMap, which readParamLinesToConfig applies to a group; diffConfiguration compares two
 * groups.
 */
#include <plat/Configuration.h>
#include <plat/XmlConfig.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Keeps only parameters that are not advanced; used both when writing and when reading.
class AcceptNotAdvanced : public plat::XmlParamFilter {
 public:
  bool accept(const char* name, const char* typeName, bool advanced) override { return !advanced; }
};

TEST(XmlConfig, DocumentLayout) {
  plat::Configuration group("Test");
  plat::IntParameter b("b", "Second", 5, false, &group, 1, 10, "noPolicy,secret-not");
  plat::StringParameter a("A", plat::LocKey{"plat_test_key"}, "x<y", true, &group);
  plat::BoolParameter c("c", "Third \"one\"", true, false, &group);
  plat::BoolParameter internal("_hidden", "Internal", false, false, &group);
  // Adds 7 at priority 10 above the default 5 at priority 0, and both appear as value elements.
  b.setFromString("7", 10);
  const char* choices[] = {"", "httpconnect", "socks", nullptr};
  plat::Configuration child("Child");
  group.addChild(&child);
  plat::EnumParameter e("E", "Kind", "socks", choices, false, &child);

  // Parameters are listed by name without regard to case (A, b, c, E), and the child group's E is
  // among them. _hidden is left out, text is escaped, and the enum's max is the last choice index,
  // 2.
  EXPECT_EQ(std::string(plat::writeXmlConfig(group, false, true).c_str()),
            "<?xml version=\"1.0\"?>\n<config>\n"
            "<string name=\"A\"\n        locDesc=\"plat_test_key\"\n"
            "        advanced=\"true\">\n"
            "    <value data=\"x&lt;y\" priority=\"0\"/>\n</string>\n"
            "<int    name=\"b\"\n        description=\"Second\"\n        advanced=\"false\"\n"
            "        flags=\"noPolicy,secret-not\"\n        min=\"1\"\n        max=\"10\">\n"
            "    <value data=\"5\" priority=\"0\"/>\n"
            "    <value data=\"7\" priority=\"10\"/>\n</int>\n"
            "<bool   name=\"c\"\n        description=\"Third &quot;one&quot;\"\n"
            "        advanced=\"false\">\n"
            "    <value data=\"1\" priority=\"0\"/>\n</bool>\n"
            "<enum   name=\"E\"\n        description=\"Kind\"\n        advanced=\"false\"\n"
            "        min=\"0\"\n        max=\"2\">\n"
            "    <value data=\"socks\" priority=\"0\"/>\n"
            "    <opt data=\"\"/>\n    <opt data=\"httpconnect\"/>\n    <opt data=\"socks\"/>\n"
            "</enum>\n</config>\n");

  // With the second argument true, _hidden is written.
  std::string withInternal = plat::writeXmlConfig(group, true, false).c_str();
  EXPECT_NE(withInternal.find("name=\"_hidden\""), std::string::npos);
  // Without keys the description is the key's text.
  EXPECT_EQ(withInternal.find("locDesc"), std::string::npos);

  AcceptNotAdvanced filter;
  // The advanced A is dropped and b stays.
  std::string filtered = plat::writeXmlConfig(group, false, false, &filter).c_str();
  EXPECT_EQ(filtered.find("name=\"A\""), std::string::npos);
  EXPECT_NE(filtered.find("name=\"b\""), std::string::npos);
}

TEST(XmlConfig, SecretValuesAreNeverWritten) {
  plat::Configuration group("Test");
  plat::MBuf<unsigned char> empty;
  plat::BinaryParameter password("ProxyPassword", "Password", empty, false, &group, "secret");
  plat::BinaryParameter plain("Blob", "Bytes", empty, false, &group);
  ASSERT_TRUE(password.setFromString("73656372657421", 10));
  ASSERT_TRUE(plain.setFromString("0aff", 10));
  // The secret attribute makes the writer print <binary> in place of the bytes, while the plain
  // binary value is written as hex.
  std::string doc = plat::writeXmlConfig(group, false, false).c_str();
  EXPECT_EQ(doc.find("73656372657421"), std::string::npos);
  EXPECT_NE(doc.find("<value data=\"&lt;binary&gt;\" priority=\"10\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<value data=\"0aff\" priority=\"10\"/>"), std::string::npos);
}

TEST(XmlConfig, ParametersRoundTrip) {
  plat::Configuration source("Source");
  plat::IntParameter range("Range", "A range", 3, true, &source, -5, 50, "noPolicy");
  range.setFromString("12", 10);
  range.setFromString("29", 29);
  const char* choices[] = {"one", "two", "three", nullptr};
  plat::EnumParameter choice("Choice", "Pick", "two", choices, false, &source);
  choice.setFromString("three", 30);
  plat::StringParameter text("Text", plat::LocKey{"plat_some_key"}, "line\nbreak & <", false,
                             &source);
  plat::S64Parameter big("Big", "Big number", -2, false, &source);
  plat::BinaryParameter bytes("Bytes", "Raw", plat::MBuf<unsigned char>(), false, &source);
  bytes.setFromString("00ff10", 10);
  plat::BoolParameter flag("Flag", "On or off", false, false, &source, "a,b");
  flag.setFromString("1", 40);

  // Writing the group read back gives the same document, so names, types, ranges, flags, keys,
  // values and priorities all survive.
  std::string doc = plat::writeXmlConfig(source, false, true).c_str();
  plat::Configuration target("Target");
  plat::readXmlConfig(target, doc.c_str());
  EXPECT_EQ(std::string(plat::writeXmlConfig(target, false, true).c_str()), doc);

  // Lookup ignores case, so range finds Range.
  auto* r = dynamic_cast<plat::IntParameter*>(target.get("range"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getMin(), -5);
  EXPECT_EQ(r->getMax(), 50);
  EXPECT_TRUE(r->isAdvanced());
  EXPECT_TRUE(r->hasAttribute("noPolicy"));
  EXPECT_EQ(r->getValueStrings(), range.getValueStrings());
  // The priority is that of the highest value set, 29.
  EXPECT_EQ(r->getPriority(), 29);

  auto* e = dynamic_cast<plat::EnumParameter*>(target.get("Choice"));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->getChoice(), "three");
  EXPECT_EQ(e->getMax(), 2);
  EXPECT_STREQ(target.get("Text")->getDescriptionKey(), "plat_some_key");
  EXPECT_STREQ(target.get("Text")->getValueString().c_str(), "line\nbreak & <");
  EXPECT_EQ(target.get("Big")->getValueString(), big.getValueString());
  EXPECT_STREQ(target.get("Bytes")->getValueString().c_str(), "00ff10");
  EXPECT_TRUE(target.get("Flag")->hasAttribute("b"));
  EXPECT_EQ(target.get("Flag")->getInt(), 1);

  // Reading again replaces what was there.
  plat::readXmlConfig(target,
                      "<config><bool name=\"Only\" description=\"d\">"
                      "<value data=\"1\" priority=\"0\"/></bool></config>");
  EXPECT_EQ(target.get("Range"), nullptr);
  EXPECT_NE(target.get("only"), nullptr);
}

TEST(XmlConfig, ReadingChecksTheDocument) {
  // Each document fails. In order: the root is not config, config is never closed, no name, no
  // description, no value, an unknown type, a value without priority, and an enum value with no
  // opt to match.
  struct Case {
    const char* doc;
    const char* error;
  } cases[] = {
      {"<other/>", "XML error 0:0 Error: First Tag not found"},
      {"<config><int name=\"a\" description=\"d\"><value data=\"1\" priority=\"0\"/>",
       "XML error 1:69 Warning: Unmatched end tag"},
      {"<config><int description=\"d\"><value data=\"1\" priority=\"0\"/></int></config>",
       "Incompatible XML config"},
      {"<config><int name=\"a\"><value data=\"1\" priority=\"0\"/></int></config>",
       "Incompatible XML config"},
      {"<config><int name=\"a\" description=\"d\"/></config>", "Incompatible XML config"},
      {"<config><float name=\"a\" description=\"d\"><value data=\"1\" priority=\"0\"/>"
       "</float></config>",
       "Incompatible XML config"},
      {"<config><int name=\"a\" description=\"d\"><value data=\"1\"/></int></config>",
       "Incompatible XML config"},
      {"<config><enum name=\"a\" description=\"d\"><value data=\"x\" priority=\"0\"/>"
       "</enum></config>",
       "Incompatible XML config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    plat::Configuration group("G");
    try {
      plat::readXmlConfig(group, c.doc);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }

  // Earlier parameters stay; a refused value is skipped; the key wins over the description;
  // an enum takes its choices and ignores min and max.
  plat::Configuration group("G");
  // The missing description of broken throws after n, e and s were added, and they remain. Tag
  // name and advanced value are matched without regard to case.
  try {
    plat::readXmlConfig(
        group,
        "<?xml version=\"1.0\"?><config>"
        "<INT name=\"n\" description=\"d\" locDesc=\"plat_k\" advanced=\"TRUE\" min=\"0\" "
        "max=\"9\"><value data=\"5\" priority=\"0\"/><value data=\"99\" priority=\"10\"/>"
        "<value data=\"7\" priority=\"30\"/></INT>"
        "<enum name=\"e\" description=\"d\" min=\"5\" max=\"1\"><opt data=\"x\"/>"
        "<opt data=\"y\"/><value data=\"y\" priority=\"0\"/></enum>"
        "<string name=\"s\" description=\"d\"><value data=\"\x80\" priority=\"10\"/>"
        "<value data=\"ok\" priority=\"20\"/></string>"
        "<bool name=\"broken\"/></config>");
    ADD_FAILURE() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Incompatible XML config");
  }
  plat::ConfigParameter* n = group.get("n");
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->getDescriptionKey(), "plat_k");
  EXPECT_EQ(n->getDescriptionText(), nullptr);
  EXPECT_TRUE(n->isAdvanced());
  // 99 is outside 0 to 9, so priority 10 holds no value and 7 at priority 30 wins.
  EXPECT_FALSE(n->hasValueAt(10));
  EXPECT_EQ(n->getInt(), 7);
  auto* e = dynamic_cast<plat::EnumParameter*>(group.get("e"));
  ASSERT_NE(e, nullptr);
  // Two opt elements give the range 0 to 1.
  EXPECT_EQ(e->getMin(), 0);
  EXPECT_EQ(e->getMax(), 1);
  EXPECT_STREQ(group.get("s")->getValueString().c_str(), "ok");
}

TEST(XmlConfig, FilterOnReading) {
  AcceptNotAdvanced filter;
  plat::Configuration group("G");
  plat::readXmlConfig(group,
                      "<config><bool name=\"a\" description=\"d\" advanced=\"true\">"
                      "<value data=\"1\" priority=\"0\"/></bool>"
                      "<bool name=\"b\" description=\"d\"><value data=\"1\" priority=\"0\"/>"
                      "</bool></config>",
                      &filter);
  // With the filter, the advanced a is never created.
  EXPECT_EQ(group.get("a"), nullptr);
  EXPECT_NE(group.get("b"), nullptr);
}

TEST(XmlConfig, DocumentsAreWellFormed) {
  plat::test::TempDir dir;
  plat::Configuration group("G");
  // Quotes, ampersand, angle brackets and a UTF-8 character in name, description and value must
  // all be escaped for the file to pass plat::test::xmlWellFormed.
  plat::StringParameter s("Quote'\"", "Tom & Jerry <friends> caf\xC3\xA9", "a\"b'c&d<e>", false,
                          &group);
  plat::IntParameter i("Number", "Plain", 1, false, &group);
  std::string path = dir / "doc.xml";
  std::ofstream(path) << plat::writeXmlConfig(group, true, false).c_str();
  EXPECT_TRUE(plat::test::xmlWellFormed(path)) << plat::test::readFile(path);
}

// The command line "-help xml" with standard output going to path.
void runHelpXml(const std::string& path) {
  // Exit code 99 marks a failed redirect, distinct from the 1 the test expects.
  if (!freopen(path.c_str(), "w", stdout)) std::exit(99);
  char help[] = "-help";
  char xml[] = "xml";
  char* argv[] = {help, xml, nullptr};
  plat::Configuration::global()->setFromArgs(argv, plat::Configuration::defaultHelpCallback);
}

// "-help xml" prints the global group as a document and ends the process.
TEST(XmlConfig, HelpXmlIsWellFormedAndHidesSecrets) {
  plat::test::TempDir dir;
  // A null group puts it in the global group, which -help xml prints; it is set before EXPECT_EXIT
  // so the child process has it.
  static plat::BinaryParameter secret("XmlTestSecret", "A secret", plat::MBuf<unsigned char>(),
                                      false, nullptr, "secret");
  ASSERT_TRUE(secret.setFromString("5345435245543432", 10));
  std::string path = dir / "help.xml";
  // The child process writes the file and exits with 1, and the parent reads the file afterwards.
  EXPECT_EXIT(runHelpXml(path), ::testing::ExitedWithCode(1), "");
  std::string doc = plat::test::readFile(path);
  EXPECT_NE(doc.find("name=\"XmlTestSecret\""), std::string::npos) << doc;
  EXPECT_EQ(doc.find("5345435245543432"), std::string::npos);
  EXPECT_TRUE(plat::test::xmlWellFormed(path)) << doc;
}

// --- name=value lines
// ------------------------------------------------------------------------------

std::string written(const plat::ParamMap& map) {
  // Writes the map as lines into memory and returns the bytes written.
  rdr::MemOutStream out;
  plat::writeParamLines(out, map);
  return rdr::testing::contents(out);
}

plat::ParamMap readLines(const std::string& text, const plat::ParamHandlerMap* h = nullptr) {
  // Reads the text into a fresh map, passing any handlers on.
  rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
  plat::ParamMap map;
  plat::readParamLines(in, map, h);
  return map;
}

TEST(ParamLines, EscapesRoundTrip) {
  plat::ParamMap map;
  map["Text"] = "line\nfeed\r\\ and \\x";
  map["Empty"] = "";
  map["NoValue"] = plat::String();
  map["Spaces"] = " inner  ";
  std::string text = written(map);
  // Lines come out sorted by name. A null value becomes a bare name, an empty one ends in '=', and
  // newline, CR and backslash are escaped.
  EXPECT_EQ(text, "Empty=\nNoValue\nSpaces= inner  \nText=line\\nfeed\\r\\\\ and \\\\x\n");
  plat::ParamMap back = readLines(text);
  // Lookup ignores case, and leading spaces of a value are kept.
  EXPECT_STREQ(back["text"].c_str(), "line\nfeed\r\\ and \\x");
  EXPECT_TRUE(back["NoValue"].isNull());
  EXPECT_STREQ(back["Empty"].c_str(), "");
  EXPECT_STREQ(back["Spaces"].c_str(), " inner");  // trailing white space is cut

  EXPECT_STREQ(plat::lineEscape("a\\b\nc\r").c_str(), "a\\\\b\\nc\\r");
  char raw[] = "\\x\\\\\\n\\";
  plat::lineUnescape(raw);
  EXPECT_STREQ(raw, "\\x\\\n\\");
}

TEST(ParamLines, SplittingAndTrimming) {
  // Only the first '=' splits. White space around the name and at the end of the line, CR
  // included, is trimmed, also after an escaped newline. An empty line gives an empty name and no
  // value.
  struct Case {
    const char* line;
    const char* name;
    const char* value;  // null: no "="
  } cases[] = {
      {"a=b=c\n", "a", "b=c"},
      {"noequals\n", "noequals", nullptr},
      {"  \t name=value \t\r\n", "name", "value"},
      {"x=v\\n  \n", "x", "v\n"},
      {"x=\\x\n", "x", "\\x"},
      {"x=end\\", "x", "end\\"},
      {"=value\n", "", "value"},
      {"\n", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    rdr::MemInStream in(c.line, static_cast<int>(strlen(c.line)));
    plat::DString line;
    const char* value = plat::readParamLine(in, line);
    EXPECT_STREQ(line.c_str(), c.name);
    if (c.value) {
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST(ParamLines, HandlersAndLimits) {
  int calls = 0;
  plat::ParamHandlerMap handlers;
  // The handler is found without regard to case and takes the line in place of the map.
  handlers["Special"] = [&](const char* name, const char* value, plat::ParamMap& map) {
    ++calls;
    map["FromHandler"] = value;
  };
  // The last line has no newline and is still read, and the later a replaces the earlier one.
  plat::ParamMap map = readLines("a=1\nSPECIAL=2\na=3", &handlers);
  EXPECT_EQ(calls, 1);
  EXPECT_STREQ(map["a"].c_str(), "3");
  EXPECT_STREQ(map["FromHandler"].c_str(), "2");
  EXPECT_EQ(map.count("Special"), 0u);

  std::string longLine = "a=" + std::string(262144, 'x');
  rdr::MemInStream in(longLine.data(), static_cast<int>(longLine.size()));
  plat::ParamMap ignored;
  // A line this long is refused with an exception rather than read.
  EXPECT_THROW(plat::readParamLines(in, ignored), rdr::StringTooLongException);
}

TEST(ParamLines, ToConfigurationAndDiff) {
  plat::Configuration a("A");
  plat::IntParameter n("N", "n", 1, false, &a);
  plat::StringParameter s("S", "s", "x", false, &a);
  std::string text = "n=5\nS=multi\\nline\nUnknown=1\nN=notanumber\n";
  rdr::MemInStream in(text.data(), static_cast<int>(text.size()));
  // Known names get priority 10. Unknown is skipped, and N=notanumber is refused without throwing,
  // so the 5 set through n stays.
  plat::readParamLinesToConfig(in, a, 10);
  EXPECT_EQ(n.getInt(), 5);
  EXPECT_EQ(n.getPriority(), 10);
  EXPECT_STREQ(s.getValueString().c_str(), "multi\nline");

  plat::Configuration b("B");
  plat::Configuration bChild("BChild");
  b.addChild(&bChild);
  plat::IntParameter bn("N", "n", 1, false, &b);
  plat::StringParameter bs("s", "s", "multi\nline", false, &bChild);
  plat::ParamMap diff;
  // The diff holds a's values that differ from b, counting b's child s: only N differs, 5 against
  // 1, and true is returned.
  EXPECT_TRUE(plat::diffConfiguration(a, b, diff));
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_STREQ(diff["N"].c_str(), "5");
  bn.setFromString("5", 10);
  diff.clear();
  // With N equal, nothing differs and false is returned.
  EXPECT_FALSE(plat::diffConfiguration(a, b, diff));
}

}  // namespace

/*
 * Drives the parser through Node::parse, parseFile and detectEncoding. It checks the error code,
 * line and column reported in xml::Results, which warnings still return a tree, and how options
 * shape the tree. setOptions changes process-wide settings such as encoding, white-space dropping
 * and comment removal, so the fixture restores the defaults after each test. Cases cover attribute
 * and entity forms, processing instructions, raw sections, choosing the root by name, the nesting
 * limit, reading files and detecting the encoding.
 */
#include <xml/Node.h>
#include <xml/Parser.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Restores the default options after each test.
class Parser : public ::testing::Test {
 protected:
  // Re-applies UTF-8 with every flag on, so a test that changes encoding or turns a flag off
  // cannot affect the next one.
  void TearDown() override { xml::setOptions(xml::EncodingUtf8, true, true, true); }
};

// One row holds the input, the name the root must have (nullptr for none), the expected code and
// position, and whether parse still returns a tree.
struct ErrorCase {
  const char* text;
  const char* topName;
  int error;
  int line;
  int column;
  bool tree;  // a tree is returned
};

TEST_F(Parser, ErrorCodesWithLineAndColumn) {
  // Warnings come with a tree and errors without one. The column is one past the last character
  // read: "<a><b></a>" has 10 characters, so column 11, and "< >" gives column 4.
  // ErrorFirstTagNotFound reports line and column 0. An empty top name selects nothing, so "<a/>"
  // parses without error. A reference too large to hold also reports ErrorCharacterCodeAbove255.
  const ErrorCase cases[] = {
      {"<a><b></a>", nullptr, xml::WarningUnmatchedEndTag, 1, 11, true},
      {"<a>\n  <b>\n</a>", nullptr, xml::WarningUnmatchedEndTag, 3, 5, true},
      {"<a><b>", nullptr, xml::WarningUnmatchedEndTag, 1, 7, true},
      {"</a>", nullptr, xml::WarningNoTag, 1, 5, true},
      {"", nullptr, xml::WarningNoTag, 1, 1, true},
      {"just text", nullptr, xml::WarningNoTag, 1, 10, true},
      {"< >", nullptr, xml::ErrorMissingStartTagName, 1, 4, false},
      {"<a></ >", nullptr, xml::ErrorMissingEndTagName, 1, 8, false},
      {"<b></a>", nullptr, xml::ErrorUnmatchedEndTag, 1, 8, false},
      {"<a><!-- x</a>", nullptr, xml::ErrorUnmatchedClearTag, 1, 8, false},
      {"<a><![CDATA[x</a>", nullptr, xml::ErrorUnmatchedClearTag, 1, 13, false},
      {"<!DOCTYPE x", nullptr, xml::ErrorUnmatchedClearTag, 1, 10, false},
      {"<a x=>", nullptr, xml::ErrorUnexpectedToken, 1, 7, false},
      {"<a =1>", nullptr, xml::ErrorUnexpectedToken, 1, 5, false},
      {"<other/>", "config", xml::ErrorFirstTagNotFound, 0, 0, false},
      {"<a/>", "", xml::ErrorNone, 0, 0, true},
      {"<a>&foo;</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 11, false},
      {"<a>x\n&#;</a>", nullptr, xml::ErrorUnknownCharacterEntity, 2, 6, false},
      {"<a>&#x;</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 10, false},
      {"<a>&#0;</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 10, false},
      {"<a>&#xD800;</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 14, false},
      {"<a>&#12a;</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 12, false},
      {"<a>&#65</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 10, false},
      {"<a>&amp</a>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 10, false},
      {"<a v='&bad;'/>", nullptr, xml::ErrorUnknownCharacterEntity, 1, 13, false},
      {"<a>&#x110000;</a>", nullptr, xml::ErrorCharacterCodeAbove255, 1, 16, false},
      {"<a>&#99999999999999999999;</a>", nullptr, xml::ErrorCharacterCodeAbove255, 1, 29, false},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    xml::Results r;
    xml::Node n = xml::Node::parse(c.text, c.topName, &r);
    EXPECT_EQ(r.error, c.error) << xml::errorText(r.error);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    EXPECT_EQ(!n.isEmpty(), c.tree);
  }

  xml::Results r;
  // A null input gives ErrorNoElements and no position, unlike the empty string, which is a
  // warning with a tree.
  EXPECT_TRUE(xml::Node::parse(nullptr, nullptr, &r).isEmpty());
  EXPECT_EQ(r.error, xml::ErrorNoElements);
  EXPECT_EQ(r.line, 0);
  // errorText maps a numeric code to its message, and a code it does not know gives "Unknown".
  EXPECT_STREQ(xml::errorText(11), "Error: First Tag not found");
  EXPECT_STREQ(xml::errorText(13),
               "Error: Character code above 255 is forbidden in MultiByte char mode.");
  EXPECT_STREQ(xml::errorText(99), "Unknown");
}

TEST_F(Parser, UnmatchedEndTagKeepsTheTree) {
  xml::Results r;
  // </a> closes b implicitly, so the warning is reported but both elements are kept.
  xml::Node a = xml::Node::parse("<a><b></a>", nullptr, &r);
  EXPECT_EQ(r.error, xml::WarningUnmatchedEndTag);
  ASSERT_STREQ(a.getName(), "a");
  EXPECT_STREQ(a.child(0).getName(), "b");
}

TEST_F(Parser, StrayEndTagUnwindsToItsElement) {
  xml::Results r;
  // The stray </b> closes c and then b, so d lands under a as its second child rather than under
  // c.
  xml::Node a = xml::Node::parse("<a><b><c></b><d/></a>", nullptr, &r);
  EXPECT_EQ(r.error, xml::WarningUnmatchedEndTag);
  EXPECT_STREQ(a.child(0).child(0).getName(), "c");
  EXPECT_STREQ(a.child(1).getName(), "d");
}

TEST_F(Parser, DeclarationBecomesParentOfTheRoot) {
  xml::Results r;
  // The declaration becomes the parent of the root rather than its sibling, and its unquoted 1.0
  // reads as an attribute value.
  xml::Node config = xml::Node::parse("<?xml version=1.0?><config><a/></config>", "config", &r);
  EXPECT_EQ(r.error, xml::ErrorNone);
  ASSERT_STREQ(config.getName(), "config");
  xml::Node decl = config.parent();
  EXPECT_STREQ(decl.getName(), "xml");
  EXPECT_TRUE(decl.isDeclaration());
  ASSERT_EQ(decl.attributeCount(), 1);
  EXPECT_STREQ(decl.attributeName(0), "version");
  EXPECT_STREQ(decl.attributeValue(0), "1.0");

  // Inside an element, "?>" closes the declaration.
  xml::Node a = xml::Node::parse("<a><?pi x=\"1\"?><b/></a>");
  // The processing instruction is a child declaration node holding x, and b still follows it as
  // the second child.
  ASSERT_EQ(a.childCount(), 2);
  EXPECT_TRUE(a.child(0).isDeclaration());
  EXPECT_STREQ(a.child(0).getAttribute("x"), "1");
  EXPECT_STREQ(a.child(1).getName(), "b");
}

// A processing instruction inside an element is closed by its "?>" whatever it holds: data in
// attribute form becomes attributes, any other data one attribute without value, so the
// instruction is written back as it was and never swallows the elements after it.
TEST_F(Parser, ProcessingInstructionsInsideElements) {
  // Each case puts the instruction first inside <a>, followed by <b/>text, so a parse that ran
  // past "?>" would lose b or the text.
  struct Case {
    const char* pi;
    std::vector<std::pair<std::string, std::string>> attributes;  // "(none)": no value
  };
  // A question mark inside a quoted value, as in 'a?b', does not end the instruction. An unclosed
  // quote, as in a="x, does not hold it open past "?>"; the quote stays in the value.
  const Case cases[] = {
      {"<?pi?>", {}},
      {"<?pi ?>", {}},
      {"<?pi x=1?>", {{"x", "1"}}},
      {"<?pi x=?>", {{"x", ""}}},
      {"<?pi x='a?b' y?>", {{"x", "a?b"}, {"y", "(none)"}}},
      {"<?pi some \"data\" = here?>", {{"some \"data\" = here", "(none)"}}},
      {"<?php echo $a <b> & 'c' ?>", {{"echo $a <b> & 'c'", "(none)"}}},
      {"<?pi a=\"x?>", {{"a", "\"x"}}},
      // A value that is no valid text keeps the data whole instead of failing the document.
      {"<?pi x=&1'?>", {{"x=&1'", "(none)"}}},
      {"<?pi x=\"a & b\" y=1?>", {{"x=\"a & b\" y=1", "(none)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pi);
    const std::string text = std::string("<a>") + c.pi + "<b/>text</a>";
    xml::Results r;
    xml::Node a = xml::Node::parse(text.c_str(), nullptr, &r);
    EXPECT_EQ(r.error, xml::ErrorNone);
    ASSERT_EQ(a.childCount(), 2);
    xml::Node pi = a.child(0);
    // Attributes are collected as name and value pairs, with "(none)" standing for a null value.
    EXPECT_TRUE(pi.isDeclaration());
    EXPECT_EQ(pi.childCount(), 0);
    std::vector<std::pair<std::string, std::string>> got;
    for (int i = 0; i < pi.attributeCount(); ++i) {
      const char* value = pi.attributeValue(i);
      got.emplace_back(pi.attributeName(i), value ? value : "(none)");
    }
    EXPECT_EQ(got, c.attributes);
    EXPECT_STREQ(a.child(1).getName(), "b");
    EXPECT_STREQ(a.text(0), "text");
  }
  // A one-name instruction is written back exactly as it was read.
  char* written = xml::Node::parse("<a><?pi some \"data\"?><b/></a>").format(false);
  EXPECT_STREQ(written, "<a><?pi some \"data\"?><b/></a>");
  xml::freeText(written);
}

TEST_F(Parser, AttributeForms) {
  // Six forms: unquoted, valueless, double-quoted, single quotes around a double quote, double
  // quotes around a single quote, and a value with an entity and a character reference.
  xml::Node a = xml::Node::parse("<a x=1 y z=\"2\" w='it\"s' u=\"'\" v=\"&lt;&#233;\"/>");
  ASSERT_EQ(a.attributeCount(), 6);
  EXPECT_STREQ(a.attributeValue(0), "1");
  EXPECT_STREQ(a.attributeName(1), "y");
  // A name without = has a null value, not an empty string.
  EXPECT_EQ(a.attributeValue(1), nullptr);
  EXPECT_STREQ(a.attributeValue(2), "2");
  EXPECT_STREQ(a.attributeValue(3), "it\"s");
  EXPECT_STREQ(a.attributeValue(4), "'");
  // &lt; decodes to < and &#233; to its two-byte UTF-8 form.
  EXPECT_STREQ(a.getAttribute("v"), "<\xC3\xA9");
}

TEST_F(Parser, EntitiesAndCharacterReferences) {
  struct Case {
    const char* text;
    // Entity names match without regard to case (&AMP;, &Amp;), hex references take x or X, and
    // code points above 0xFFFF come out as four UTF-8 bytes.
    const char* decoded;
  } cases[] = {
      {"<a>&#65;&AMP;</a>", "A&"},
      {"<a>&lt;&gt;&quot;&apos;&Amp;</a>", "<>\"'&"},
      {"<a>&#233;</a>", "\xC3\xA9"},
      {"<a>&#xe9;&#XE9;</a>", "\xC3\xA9\xC3\xA9"},
      {"<a>&#65;&AMP;&#x263A;</a>", "A&\xE2\x98\xBA"},
      {"<a>&#x10FFFF;</a>", "\xF4\x8F\xBF\xBF"},
      {"<a>&#x1F600;</a>", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    xml::Results r;
    xml::Node a = xml::Node::parse(c.text, nullptr, &r);
    EXPECT_EQ(r.error, xml::ErrorNone);
    EXPECT_STREQ(a.text(0), c.decoded);
  }
}

TEST_F(Parser, SingleByteEncodingsKeepReferencesAsBytes) {
  // In the legacy single-byte mode, a reference up to 255 becomes that one byte and 256 is
  // refused.
  xml::setOptions(xml::EncodingLegacy, true, true, true);
  xml::Results r;
  xml::Node a = xml::Node::parse("<a>&#233;</a>", nullptr, &r);
  EXPECT_STREQ(a.text(0), "\xE9");
  xml::Node::parse("<a>&#256;</a>", nullptr, &r);
  EXPECT_EQ(r.error, xml::ErrorCharacterCodeAbove255);
  // setOptions rejects this encoding value with 1 and leaves the current encoding unchanged.
  EXPECT_EQ(xml::setOptions(static_cast<xml::CharEncoding>(7), true, true, true), 1);
  EXPECT_EQ(xml::currentEncoding(), xml::EncodingLegacy);
}

TEST_F(Parser, WhiteSpaceDropping) {
  // By default text is trimmed and white-space-only text is dropped, so "<a> <b/> </a>" keeps no
  // text.
  EXPECT_STREQ(xml::Node::parse("<a>  x  </a>").text(0), "x");
  EXPECT_EQ(xml::Node::parse("<a> <b/> </a>").textCount(), 0);

  // The third argument turns white-space dropping off. Text then keeps its spaces, and the runs on
  // either side of b become two texts.
  xml::setOptions(xml::EncodingUtf8, true, false, true);
  EXPECT_STREQ(xml::Node::parse("<a>  x  </a>").text(0), "  x  ");
  xml::Node a = xml::Node::parse("<a> <b/>\t\n</a>");
  ASSERT_EQ(a.textCount(), 2);
  EXPECT_STREQ(a.text(0), " ");
  EXPECT_STREQ(a.text(1), "\t\n");
}

TEST_F(Parser, CommentRemovalJoinsTexts) {
  // Removing the comment joins the texts before and after it into one.
  xml::Node joined = xml::Node::parse("<a>one<!--c-->two</a>");
  EXPECT_EQ(joined.textCount(), 1);
  EXPECT_STREQ(joined.text(0), "onetwo");
  EXPECT_EQ(joined.rawCount(), 0);

  // A comment with no text before it is kept as a raw section.
  xml::Node kept = xml::Node::parse("<a><!--c-->two</a>");
  EXPECT_EQ(kept.rawCount(), 1);
  EXPECT_STREQ(kept.raw(0).openMarker, "<!--");

  // With the fourth argument off, "one" and "two" stay separate texts.
  xml::setOptions(xml::EncodingUtf8, true, true, false);
  EXPECT_EQ(xml::Node::parse("<a>one<!--c-->two</a>").textCount(), 2);
}

TEST_F(Parser, RawSections) {
  xml::Node a = xml::Node::parse("<a><![CDATA[x<y]]></a>");
  ASSERT_EQ(a.rawCount(), 1);
  EXPECT_STREQ(a.raw(0).value, "x<y");
  EXPECT_STREQ(a.raw(0).openMarker, "<![CDATA[");
  EXPECT_STREQ(a.raw(0).closeMarker, "]]>");
  // An empty CDATA section adds no raw section.
  EXPECT_EQ(xml::Node::parse("<a><![CDATA[]]></a>").rawCount(), 0);

  // The DOCTYPE becomes a raw section of the top node, valued from just after "<!DOCTYPE" and
  // closed by "]>". a follows as an element.
  xml::Node top = xml::Node::parse("<!DOCTYPE a [<!ENTITY e \"x\">]><a/>");
  ASSERT_EQ(top.rawCount(), 1);
  EXPECT_STREQ(top.raw(0).value, " a [<!ENTITY e \"x\">");
  EXPECT_STREQ(top.raw(0).closeMarker, "]>");
  EXPECT_STREQ(top.child(0).getName(), "a");

  // A lower-case doctype is an element; the rest of the document becomes its content.
  xml::Results r;
  // Nothing closes !doctype, so the parse ends with the unmatched end-tag warning.
  xml::Node lower = xml::Node::parse("<!doctype x><a/>", nullptr, &r);
  EXPECT_STREQ(lower.getName(), "!doctype");
  EXPECT_STREQ(lower.child(0).getName(), "a");
  EXPECT_EQ(r.error, xml::WarningUnmatchedEndTag);

  // The contents of PRE are kept as a raw section, so the bare < causes no error.
  xml::Node pre = xml::Node::parse("<a><PRE>1 < 2</PRE></a>");
  EXPECT_STREQ(pre.raw(0).value, "1 < 2");
}

TEST_F(Parser, TopNameSelectsAChildOfTheRoot) {
  // A top name picks the matching child of the root, here CONFIG below wrap, without regard to
  // case.
  xml::Node config = xml::Node::parse("<wrap><x/><CONFIG k=v/></wrap>", "config");
  EXPECT_STREQ(config.getAttribute("k"), "v");
  // Text beside the root keeps the unnamed top node as the result.
  xml::Node top = xml::Node::parse("hello <a/>");
  // The returned top has a null name, and "hello " is trimmed to "hello".
  EXPECT_EQ(top.getName(), nullptr);
  EXPECT_STREQ(top.text(0), "hello");
}

TEST_F(Parser, LineAndColumnCountCharacters) {
  xml::Results r;
  // Columns count characters, not bytes. Counting the six bytes would put the column at 12.
  xml::Node::parse("<a>\n\n\xC3\xA9\xC3\xA9\xC3\xA9&x;</a>", nullptr, &r);
  EXPECT_EQ(r.error, xml::ErrorUnknownCharacterEntity);
  EXPECT_EQ(r.line, 3);
  EXPECT_EQ(r.column, 9);  // after three characters, "&x;" and "</"

  // Three characters and "<" make four, so the column is 5.
  xml::Node::parse("<a>\n\xC3\xA9\xC3\xA9\xC3\xA9<", nullptr, &r);
  EXPECT_EQ(r.error, xml::ErrorMissingStartTagName);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.column, 5);
}

TEST_F(Parser, CutMultiByteCharacterAtTheEnd) {
  xml::Results r;
  // A multi-byte sequence cut off by the end of input is kept as bytes in the text, and only the
  // unmatched end-tag warning is raised.
  xml::Node a = xml::Node::parse("<a>x\xE2\x98", nullptr, &r);
  EXPECT_EQ(r.error, xml::WarningUnmatchedEndTag);
  EXPECT_STREQ(a.text(0), "x\xE2\x98");
  // The same holds inside an unterminated attribute value.
  xml::Node::parse("<a b='\xF0", nullptr, &r);
  EXPECT_EQ(r.error, xml::WarningUnmatchedEndTag);
}

TEST_F(Parser, NestingIsLimited) {
  // Builds depth opening <e> tags followed by as many closing ones.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
      s += "<e>";
    for (int i = 0; i < depth; ++i)
      s += "</e>";
    return s;
  };
  xml::Results r;
  // Exactly kMaxDepth levels parse. One more gives ErrorTooDeep and no tree.
  EXPECT_FALSE(xml::Node::parse(nested(xml::kMaxDepth).c_str(), nullptr, &r).isEmpty());
  EXPECT_EQ(r.error, xml::ErrorNone);
  EXPECT_TRUE(xml::Node::parse(nested(xml::kMaxDepth + 1).c_str(), nullptr, &r).isEmpty());
  EXPECT_EQ(r.error, xml::ErrorTooDeep);
  // kMaxDepth tags of three characters each come before the refused one, so kMaxDepth*3+3 falls
  // within that extra <e>.
  EXPECT_EQ(r.column, xml::kMaxDepth * 3 + 3);
  // A million '<' after <a> is only expected to end with some error.
  std::string deep(1000000, '<');
  xml::Node::parse((std::string("<a>") + deep).c_str(), nullptr, &r);
  EXPECT_NE(r.error, xml::ErrorNone);
}

class TempFile {
 public:
  // Writes the content to a fresh file from mkstemp. A short write clears the path, and the
  // destructor unlinks whatever path is held.
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/xml_parser_XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        path_.clear();
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

TEST_F(Parser, ParseFile) {
  xml::Results r;
  // A UTF-8 byte-order mark before the root is skipped.
  TempFile bom("\xEF\xBB\xBF<config a='1'/>");
  EXPECT_STREQ(xml::Node::parseFile(bom.path(), "config", &r).getAttribute("a"), "1");
  EXPECT_EQ(r.error, xml::ErrorNone);

  TempFile empty("");
  EXPECT_TRUE(xml::Node::parseFile(empty.path(), nullptr, &r).isEmpty());
  EXPECT_EQ(r.error, xml::ErrorNoData);

  EXPECT_TRUE(xml::Node::parseFile("/nonexistent/x.xml", nullptr, &r).isEmpty());
  EXPECT_EQ(r.error, xml::ErrorFileNotFound);
  EXPECT_EQ(r.line, 0);
}

TEST_F(Parser, ParseFileOrExitEndsTheProcess) {
  TempFile bad("<other/>");
  // EXPECT_EXIT runs the call in a child process. A root other than config ends it with status
  // 255, while a good file returns the root.
  EXPECT_EXIT(xml::Node::parseFileOrExit(bad.path(), "config"), ::testing::ExitedWithCode(255), "");
  TempFile good("<config/>");
  EXPECT_STREQ(xml::Node::parseFileOrExit(good.path(), "config").getName(), "config");
}

TEST_F(Parser, DetectEncoding) {
  // The third argument says whether to read an encoding from the declaration.
  auto detect = [](const std::string& s, bool decl) {
    return xml::detectEncoding(s.data(), static_cast<int>(s.size()), decl);
  };
  // Without the declaration being read, plain ASCII gives EncodingError. A byte-order mark or
  // valid UTF-8 multi-byte text gives UTF-8, and bytes that are not valid UTF-8 give the legacy
  // encoding.
  EXPECT_EQ(detect("<a/>", false), xml::EncodingError);
  EXPECT_EQ(detect("\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", false), xml::EncodingUtf8);
  EXPECT_EQ(detect("<?xml version=\"1.0\"?><a>\xC3\xA9</a>", false), xml::EncodingUtf8);
  EXPECT_EQ(detect("<?xml version=\"1.0\"?><a>\xE9t\xE9</a>", false), xml::EncodingLegacy);
  // Declared names match without regard to case and allow spaces around = and single quotes.
  // latin1 maps to the legacy encoding.
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding = 'Shift-JIS'?><a/>", true),
            xml::EncodingShiftJis);
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding=\"gb2312\"?><a/>", true), xml::EncodingGb2312);
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding=\"big5\"?><a/>", true), xml::EncodingBig5);
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", true), xml::EncodingGbk);
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding=\"latin1\"?><a/>", true), xml::EncodingLegacy);
  // A quoted UTF-8 declaration with an invalid byte gives EncodingError, whereas with the unquoted
  // utf-8 the same byte gives the legacy encoding.
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>", true),
            xml::EncodingError);
  EXPECT_EQ(detect("<?xml version=\"1.0\" encoding=utf-8?><a>\xE9</a>", true), xml::EncodingLegacy);
}

}  // namespace

/*
 * Tests the markup parser, the markup builders and the stripper. Parse results are turned into
 * text and compared in one block against a golden file, so any change in parser output shows up as
 * a diff. A recording handler checks the order of handler calls and what happens on invalid
 * markup. Builder output is compared literally, then parsed back to check that styles, links and
 * escaped text come through as written.
 */
#include <plat/Markup.h>

#include <plat/Exception.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Golden.h"
#include "LogTestDest.h"

namespace plat::Markup {
namespace {

// Writes line feeds as a visible backslash-n so each markup stays on its one "==" line in the
// dump; a null pointer gives an empty string.
std::string show(const char* s) {
  std::string out;
  for (; s && *s; ++s) {
    if (*s == '\n')
      out += "\\n";
    else
      out += *s;
  }
  return out;
}

// Colour and background are printed only when set, so runs without them leave no trace of these
// fields in the golden file.
std::string dumpStyle(const Style& s) {
  std::ostringstream o;
  o << "size=" << s.size << " weight=" << s.weight << " flags=" << s.flags;
  if (!s.colour.isNull()) o << " colour=" << s.colour.c_str();
  if (!s.background.isNull()) o << " background=" << s.background.c_str();
  return o.str();
}

// One markup's paragraphs, or the parse failure, as lines of text.
std::string dumpParse(const char* markup) {
  // On a parse Exception only the error line is written; partial paragraphs are never dumped.
  std::ostringstream o;
  o << "== " << show(markup) << "\n";
  ParagraphList paragraphs;
  try {
    defaultParser().parseParagraphs(markup, paragraphs);
  } catch (const Exception& e) {
    o << "error: " << e.str() << "\n";
    return o.str();
  }
  for (const Paragraph& p : paragraphs) {
    o << "paragraph align=" << p.alignment << " left=" << p.paddingLeft
      << " right=" << p.paddingRight << "\n";
    for (const Run& r : p.runs) {
      o << "  \"" << show(r.text.c_str()) << "\" " << dumpStyle(r.style);
      if (!r.url.isNull()) o << " url=" << r.url.c_str();
      o << "\n";
    }
  }
  return o.str();
}

using test::golden;

// Each case adds its own block, starting with "==", to one string, and the whole string is
// compared against markup_parse.txt.
TEST(MarkupParser, ParsesLikeTheGoldenDumps) {
  const char* cases[] = {
      // Styles nest; a colour attribute reaches the text after a nested element, a colour
      // declaration does not.
      "<font color=\"red\">a<b>b</b>c</font>",
      "<font style=\"color:red\">a<b>b</b>c</font>",
      "<b><span style=\"color:red\">x</span>y<i>z</i>w</b>",
      "<font size=\"180\">big <u>under</u></font><font size=\"huge\">same</font>",
      "<B>upper</B><SPAN STYLE=\"FONT-WEIGHT:BOLD\">case</SPAN>",
      // Paragraphs.
      "",
      "abc",
      "a<div>b</div>c",
      "<div></div>",
      "<div style=\"text-align:center; padding-left:1.5;padding-right:2;color:blue\">x</div>"
      "<div style=\"text-align: RIGHT\">r</div><div style=\"text-align:justify\">j</div>"
      "<div style=\"text-align:left;padding-left:nan;padding-right:1e99\">l</div>",
      "<div><div>inner</div>after</div>",
      // Blanks and line breaks.
      "<b>x</b> <i>y</i>",
      "<b>x</b> y",
      "x<br/>y",
      "<br/>y",
      "a<br/><br/>\n  b",
      // Links: only text directly inside the link is link text.
      "<a href=\"app://x\">go</a>",
      "<a href=\"app://x\" style=\"color:gray\"><b>bold</b>plain</a>",
      "<a>go</a>",
      "<a href>go</a>",
      // Declarations.
      "<span style=\" color:#ff0000\">x</span>",
      // Only "color" itself, blanks aside, is the text colour; "background-color" is ignored.
      "<span style=\"color:red;background-color:#ffffff\">a</span>"
      "<span style=\"background-color:#ffffff\">b</span><span style=\"\tcolor :blue\">c</span>"
      "<span style=\"colors:green;text-color:green;COLOR:green\">d</span>",
      "<div style=\"background-color:yellow\">x</div>",
      "<span style=\"font-size:150%\">a</span><span style=\"font-size:150\">b</span>"
      "<span style=\"font-size:big\">c</span><span style=\"font-size:99999999999%\">d</span>",
      "<span style=\"font-weight:bold\">a</span><span style=\"font-weight:lighter\">b</span>"
      "<span style=\"font-weight:550\">c</span><span style=\"font-weight:heavy\">d</span>",
      "<span style=\"text-decoration:underline;font-style:normal\">a</span>"
      "<span style=\"font-style:italic;nocolon;;text-decoration:none\">b</span>",
      // Failures.
      "<i>a</i><q>b</q>",
      "a<!--c-->b",
      "<!--c-->a",
      "a<![CDATA[x]]>",
      "a & b",
      "<b>x",
      "x</b>",
      "<b class=\"x\">y</b>",
      "<span class=\"x\">y</span><div id=\"d\">z</div>",
  };
  std::string all;
  for (const char* c : cases)
    all += dumpParse(c);
  EXPECT_EQ(all, golden("markup_parse.txt", all));
}

// Records the handler calls as text.
class Recorder : public Handler {
 public:
  // Only the alignment is recorded; paddings and styles are ignored, so these tests check call
  // order and text, not styling.
  void startParagraph(int alignment, float left, float right) override {
    calls.push_back("start " + std::to_string(alignment));
  }
  // The flag tells the last paragraph apart, which shows up as "end last" in the expectations.
  void endParagraph(bool last) override { calls.push_back(last ? "end last" : "end"); }
  void text(const Style& style, const char* text) override {
    calls.push_back("text " + std::string(text));
  }
  void link(const Style& style, const char* url, const char* text) override {
    calls.push_back("link " + std::string(url) + " " + text);
  }
  void end() override { calls.push_back("done"); }

  std::vector<std::string> calls;
};

// Default alignment shows as 0 and right as 2. Empty text yields only "done", with no paragraph at
// all. A null markup with a null handler also counts as success.
TEST(MarkupParser, DeliversParagraphsAndRunsInOrder) {
  Recorder plain;
  EXPECT_TRUE(defaultParser().parse("abc", &plain));
  EXPECT_EQ(plain.calls, (std::vector<std::string>{"start 0", "text abc", "end last", "done"}));

  Recorder empty;
  EXPECT_TRUE(defaultParser().parse("", &empty));
  EXPECT_TRUE(defaultParser().parse(nullptr, nullptr));
  EXPECT_EQ(empty.calls, std::vector<std::string>{"done"});

  Recorder two;
  EXPECT_TRUE(defaultParser().parse(
      "<div style=\"text-align:right\">a<a href=\"https://x.test/\">b</a></div>c", &two));
  EXPECT_EQ(two.calls, (std::vector<std::string>{"start 2", "text a", "link https://x.test/ b",
                                                 "end", "start 0", "text c", "end last", "done"}));
}

// The log parameter routes the MarkupParser source to the collecting destination; resetting it to
// the empty string afterwards keeps later tests from logging there.
TEST(MarkupParser, InvalidMarkupIsLoggedAndReachesNoHandler) {
  test::CollectDest dest("markup-collect");
  applyLogParameter("MarkupParser:markup-collect:0");
  Recorder r;
  // The valid "ok<div>x</div>" before the bad link is not delivered either: a failing parse
  // reaches the handler with no calls at all.
  EXPECT_FALSE(defaultParser().parse("ok<div>x</div><a>no link</a>", &r));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_FALSE(defaultParser().parse("a & b", nullptr));
  applyLogParameter("");

  std::vector<test::LogRecord> logged = dest.take();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, LogSrc::kError);
  EXPECT_EQ(logged[0].source, "MarkupParser");
  EXPECT_EQ(logged[0].text,
            "Invalid markup (Invalid hyperlink: no href!): ### ok<div>x</div><a>no link</a> ###");
  // rfind with position 0 only matches at the start, so this checks that the text begins with the
  // prefix; the rest of the XML error text is not fixed.
  EXPECT_EQ(logged[1].text.rfind("Invalid markup (XML error 3:", 0), 0u) << logged[1].text;
}

TEST(MarkupBuilders, EscapeTextsAndWrapMarkup) {
  Style plain;
  Style fancy;
  fancy.flags = Style::kItalic | Style::kUnderline;
  fancy.weight = 700;
  fancy.size = 150;
  fancy.colour = "red";
  fancy.background = "#ffffff";
  // Size and weight are written even when they hold their defaults; italic, underline, colour and
  // background appear only when set.
  EXPECT_EQ(std::string(plain.toCss().c_str()), "font-size:100%;font-weight:400;");
  EXPECT_EQ(std::string(fancy.toCss().c_str()),
            "font-size:125%;font-weight:700;font-style:italic;text-decoration:underline;"
            "color:red;background-color:#ffffff;");

  // Starting each buffer with "<" shows in every expectation that the builders append to what is
  // already there.
  auto build = [](auto fn) {
    DString out("<");
    fn(out);
    return std::string(out.c_str());
  };
  // The size arguments work as a percentage of 120: 120 writes no span at all, 60 gives 50%, 150
  // gives 125% and 140 gives 117% after rounding. A null link text shows the escaped URL, and
  // alignment 9, none of the three named ones, comes out as justify.
  struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {build([](DString& o) { appendText(o, "a<b & 'c' \"d\">"); }),
       "<a&lt;b &amp; &apos;c&apos; &quot;d&quot;&gt;"},
      {build([](DString& o) { appendText(o, nullptr); }), "<"},
      {build([](DString& o) { appendText(o, "bad \xff utf"); }), "<bad \xEF\xBF\xBD utf"},
      {build([](DString& o) { appendSpan(o, "<i>x</i>", nullptr, 120); }), "<<i>x</i>"},
      {build([](DString& o) { appendSpan(o, "x", nullptr, 60); }),
       "<<span style=\"font-size:50%;font-weight:400;\">x</span>"},
      {build([](DString& o) { appendSpan(o, "x", "gray", 120); }),
       "<<span style=\"font-size:100%;font-weight:400;color:gray;\">x</span>"},
      {build([](DString& o) { appendStyledText(o, "a<b", "#123456", 150); }),
       "<<span style=\"font-size:125%;font-weight:400;color:#123456;\">a&lt;b</span>"},
      {build([](DString& o) { appendBold(o, "x&y", nullptr, 120); }), "<<b>x&amp;y</b>"},
      {build([](DString& o) { appendBold(o, "x", "contentText", 140); }),
       "<<span style=\"font-size:117%;font-weight:400;color:contentText;\"><b>x</b></span>"},
      {build([&](DString& o) { appendStyleSpan(o, "<b>m</b>", plain); }), "<<b>m</b>"},
      {build([&](DString& o) { appendTextWithStyle(o, "m>", fancy); }),
       "<<span style=\"font-size:125%;font-weight:700;font-style:italic;"
       "text-decoration:underline;color:red;background-color:#ffffff;\">m&gt;</span>"},
      {build([](DString& o) { appendLink(o, nullptr, "https://x.test/?a=1&b=2", nullptr); }),
       "<<a href=\"https://x.test/?a=1&amp;b=2\">https://x.test/?a=1&amp;b=2</a>"},
      {build([](DString& o) { appendLink(o, "about", "app://", "gray"); }),
       "<<a href=\"app://\" style=\"color:gray\">about</a>"},
      {build([&](DString& o) { appendLinkWithStyle(o, "go", "app://", plain); }),
       "<<a href=\"app://\" style=\"font-size:100%;font-weight:400;\">go</a>"},
      {build([](DString& o) { appendDivStart(o, Paragraph::kLeft, nullptr); }),
       "<<div style=\"text-align:left\">"},
      {build([](DString& o) { appendDivStart(o, Paragraph::kCenter, nullptr); }),
       "<<div style=\"text-align:center\">"},
      {build([](DString& o) { appendDivStart(o, Paragraph::kRight, nullptr); }),
       "<<div style=\"text-align:right\">"},
      {build([&](DString& o) { appendDivStart(o, 9, &plain); }),
       "<<div style=\"text-align:justify;font-size:100%;font-weight:400;\">"},
      // A colour that is not a program constant cannot break out of its attribute.
      {build([](DString& o) { appendSpan(o, "x", "red\"><b>", 120); }),
       "<<span style=\"font-size:100%;font-weight:400;color:red&quot;&gt;&lt;b&gt;;\">x</span>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected);
}

// Builds a right-aligned div, a styled text and a styled link with no text, then checks that each
// parsed run carries the style it was built with.
TEST(MarkupBuilders, BuiltMarkupParsesBackToItsStyle) {
  Style style;
  style.flags = Style::kItalic;
  style.weight = 700;
  style.size = 180;
  style.colour = "statusRed";
  style.background = "#ffffff";
  DString m;
  appendDivStart(m, Paragraph::kRight, &style);
  appendText(m, "one");
  m.append("</div>");
  appendTextWithStyle(m, "two", style);
  appendLinkWithStyle(m, nullptr, "https://x.test/a?b=1&c=\"2\"", style);

  ParagraphList p;
  defaultParser().parseParagraphs(m.c_str(), p);
  style.background = String();  // written but never read back
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].alignment, Paragraph::kRight);
  ASSERT_EQ(p[0].runs.size(), 1u);
  EXPECT_EQ(p[0].runs[0].style, style);
  ASSERT_EQ(p[1].runs.size(), 2u);
  EXPECT_STREQ(p[1].runs[0].text.c_str(), "two");
  EXPECT_EQ(p[1].runs[0].style, style);
  EXPECT_STREQ(p[1].runs[1].url.c_str(), "https://x.test/a?b=1&c=\"2\"");
  EXPECT_STREQ(p[1].runs[1].text.c_str(), "https://x.test/a?b=1&c=\"2\"");
  // Link runs get the kLink flag on top of the style they were written with.
  Style linkStyle = style;
  linkStyle.flags |= Style::kLink;
  EXPECT_EQ(p[1].runs[1].style, linkStyle);
}

// Text from the technician (a name, a chat line) goes through the builders: whatever markup
// characters it holds are shown as they are, and it never becomes a link or a style.
TEST(MarkupBuilders, OutsideTextIsShownAsTextNotMarkup) {
  // Holds tags, a comment, a CDATA end, an entity, a div, a line break and an invalid byte; all of
  // them must come back as literal text.
  const char* hostile =
      "<b>bold?</b> & <a href=\"file:///etc/passwd\">x</a> <!-- c --> ]]> &amp; "
      "<div style=\"text-align:right\">d</div> <br/> \xff end";
  DString m;
  appendBold(m, "Technician", nullptr, 120);
  appendText(m, ": ");
  appendText(m, hostile);

  ParagraphList p;
  defaultParser().parseParagraphs(m.c_str(), p);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].runs.size(), 2u);
  EXPECT_STREQ(p[0].runs[0].text.c_str(), "Technician");
  EXPECT_EQ(p[0].runs[0].style.weight, 700);
  const Markup::Run& said = p[0].runs[1];
  // The escaped text takes none of the bold or link styling from the tags it contains.
  EXPECT_EQ(said.style, Style());
  EXPECT_TRUE(said.url.isNull());
  std::string expected = std::string(": ") + hostile;
  // The invalid 0xFF byte comes back as the UTF-8 replacement character, which is what appendText
  // writes for it.
  expected.replace(expected.find('\xff'), 1, "\xEF\xBF\xBD");
  EXPECT_EQ(said.text.c_str(), expected);

  Stripper plainText(m.c_str());
  EXPECT_TRUE(plainText.valid());
  // The stripped text contains both runs, so it is the bold name followed directly by ": " and the
  // literal text.
  EXPECT_EQ(plainText.c_str(), "Technician" + expected);
}

// Div ends and line breaks affect the plain text differently: the div adds no separator, while a
// line break becomes a line feed. Named and numeric entities, hex and decimal, are decoded.
// Invalid markup leaves the text empty and valid() false.
TEST(MarkupStripper, CollectsThePlainText) {
  struct {
    const char* markup;
    const char* text;
    bool valid;
  } cases[] = {
      {"", "", true},
      {"<div>a</div>b<br/>c <a href=\"https://x.test/\">link</a>", "ab\nc link", true},
      {"&lt;&amp;&#x41;&#66;", "<&AB", true},
      {"<q>x</q>", "", false},
  };
  for (const auto& c : cases) {
    Stripper s(c.markup);
    EXPECT_STREQ(s.c_str(), c.text) << c.markup;
    EXPECT_EQ(s.valid(), c.valid) << c.markup;
  }
}

}  // namespace
}  // namespace plat::Markup

#include <plat/MarkupLayout.h>

#include <plat/utf8.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace plat::Markup {
namespace {

using Rect = Layout::Rect;

struct Piece {
  std::string text;
  Rect rect;
  int line;
  std::string url;
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Piece& p) {
  return o << "{\"" << p.text << "\" " << p.rect.left << "," << p.rect.top << "," << p.rect.right
           << "," << p.rect.bottom << " line " << p.line << (p.url.empty() ? "" : " ") << p.url
           << "}";
}

// Fixed metrics: every character (code point) is charPx wide, ten times as wide in a style of
// size 1200; lines are 20 high, paragraphs 5 apart. Counts the width measurements.
class FixedMetrics : public Layout::Callback {
 public:
  void startParagraph(int alignment, float left, float right) override {}
  void endParagraph(int leftPx, int rightPx) override {
    paragraphEnds.push_back({leftPx, rightPx});
  }
  void setStyle(const Style& style) override { big_ = style.size == 1200; }
  int lineHeight() override { return 20; }
  int paragraphSpacing() override { return 5; }
  int textWidth(const char* begin, const char* end) override {
    ++measurements;
    return utf8Length(begin, end) * charPx * (big_ ? 10 : 1);
  }
  void placeText(const char* begin, const char* end, const Rect& rect, int line) override {
    pieces.push_back({std::string(begin, end), rect, line, ""});
  }
  void placeLink(const char* url, const char* begin, const char* end, const Rect& rect,
                 int line) override {
    pieces.push_back({std::string(begin, end), rect, line, url});
  }
  void finish() override { ++finished; }

  int charPx = 10;
  int measurements = 0;
  int finished = 0;
  std::vector<Piece> pieces;
  std::vector<std::pair<int, int>> paragraphEnds;

 private:
  bool big_ = false;
};

struct Laid {
  FixedMetrics metrics;
  Layout layout{&metrics, 0};
};

void lay(Laid& l, const char* markup, int width) {
  l.layout = Layout(&l.metrics, width);
  ASSERT_TRUE(defaultParser().parse(markup, &l.layout)) << markup;
}

TEST(MarkupLayout, BreaksLinesAtLineFeedsBlanksAndCharacters) {
  struct Case {
    const char* markup;
    int width;
    std::vector<Piece> pieces;
  } cases[] = {
      // Unlimited width: breaks only at line feeds.
      {"aaa bbb ccc<br/>dd",
       0,
       {{"aaa bbb ccc", {0, 0, 110, 20}, 0, ""}, {"dd", {0, 20, 20, 40}, 1, ""}}},
      // Two words that do not fit together; the blank between them is dropped.
      {"aaa bbb", 50, {{"aaa", {0, 0, 30, 20}, 0, ""}, {"bbb", {0, 20, 30, 40}, 1, ""}}},
      {"aaa bbb", 70, {{"aaa bbb", {0, 0, 70, 20}, 0, ""}}},
      // A word wider than the line breaks between characters, never inside one.
      {"abcdefgh",
       35,
       {{"abc", {0, 0, 30, 20}, 0, ""},
        {"def", {0, 20, 30, 40}, 1, ""},
        {"gh", {0, 40, 20, 60}, 2, ""}}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       25,
       {{"\xC3\xA9\xC3\xA9", {0, 0, 20, 20}, 0, ""},
        {"\xC3\xA9\xE2\x82\xAC", {0, 20, 20, 40}, 1, ""},
        {"\xF0\x9F\x98\x80", {0, 40, 10, 60}, 2, ""}}},
      // Blanks after a line feed stay.
      {"a\n  b", 0, {{"a", {0, 0, 10, 20}, 0, ""}, {"  b", {0, 20, 30, 40}, 1, ""}}},
      // An empty line still takes its height.
      {"a<br/><br/>b",
       0,
       {{"a", {0, 0, 10, 20}, 0, ""}, {"", {0, 20, 0, 40}, 1, ""}, {"b", {0, 40, 10, 60}, 2, ""}}},
      // Runs of different styles share a line; a run that does not fit moves on.
      {"<b>aa</b> bb <a href=\"https://x.test/\">link</a>",
       80,
       {{"aa", {0, 0, 20, 20}, 0, ""},
        {" bb ", {20, 0, 60, 20}, 0, ""},
        {"link", {0, 20, 40, 40}, 1, "https://x.test/"}}},
      // Not even one character fits: the rest of that run is dropped, the next one is placed.
      {"<font size=\"1200\">AB</font>c", 50, {{"c", {0, 0, 10, 20}, 0, ""}}},
      // A left padding of one line height; lines reach the right edge.
      {"<div style=\"padding-left:1\">aaa bbb ccc</div>",
       90,
       {{"aaa bbb", {20, 0, 90, 20}, 0, ""}, {"ccc", {20, 20, 50, 40}, 1, ""}}},
      {"<div style=\"padding-right:0.5\">aaa bbb ccc</div>",
       90,
       {{"aaa bbb", {0, 0, 70, 20}, 0, ""}, {"ccc", {0, 20, 30, 40}, 1, ""}}},
      // Paragraphs are the last line's height plus the spacing apart.
      {"<div>a<br/>b</div><div>c</div>",
       0,
       {{"a", {0, 0, 10, 20}, 0, ""},
        {"b", {0, 20, 10, 40}, 1, ""},
        {"c", {0, 45, 10, 65}, 2, ""}}},
  };
  for (const Case& c : cases) {
    Laid l;
    lay(l, c.markup, c.width);
    EXPECT_EQ(l.metrics.pieces, c.pieces) << c.markup;
    int right = 0, bottom = 0;
    for (const Piece& p : l.metrics.pieces) {
      right = std::max(right, p.rect.right);
      bottom = std::max(bottom, p.rect.bottom);
    }
    EXPECT_EQ(l.layout.extentRight, right) << c.markup;
    EXPECT_EQ(l.layout.extentBottom, bottom) << c.markup;
    EXPECT_EQ(l.metrics.finished, 1) << c.markup;
  }
}

TEST(MarkupLayout, ReportsParagraphPaddingsInPixels) {
  Laid l;
  lay(l, "<div style=\"padding-left:1;padding-right:0.5\">a</div><div>b</div>", 100);
  EXPECT_EQ(l.metrics.paragraphEnds, (std::vector<std::pair<int, int>>{{20, 10}, {0, 0}}));
  EXPECT_EQ(l.layout.paragraphCount, 2);
  EXPECT_EQ(l.layout.lineCount, 2);
}

TEST(MarkupLayout, EmptyTextHasNoExtent) {
  Laid l;
  lay(l, "", 100);
  EXPECT_TRUE(l.metrics.pieces.empty());
  EXPECT_EQ(l.layout.extentRight, 0);
  EXPECT_EQ(l.layout.extentBottom, 0);
  EXPECT_EQ(l.metrics.finished, 1);
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) {
    char buf[4];
    char* p = buf;
    utf8Encode(int(c), p);
    out.append(buf, p);
  }
  return out;
}

// Greedy word wrap the slow way, for characters of 10 pixels and single blanks: a word that
// fits goes on the line, a line that is full starts a new one, a word longer than a line is cut
// into pieces that fill lines.
std::vector<std::string> referenceWrap(const std::vector<std::u32string>& words, int width) {
  std::vector<std::string> lines;
  std::u32string line;
  for (std::u32string word : words) {
    for (;;) {
      std::u32string candidate = line.empty() ? word : line + U" " + word;
      if (int(candidate.size()) * 10 <= width) {
        line = candidate;
        break;
      }
      if (!line.empty()) {
        lines.push_back(utf8(line));
        line.clear();
        continue;
      }
      size_t fits = width / 10;
      lines.push_back(utf8(word.substr(0, fits)));
      word = word.substr(fits);
    }
  }
  if (!line.empty()) lines.push_back(utf8(line));
  return lines;
}

TEST(MarkupLayout, WrapsLikeGreedyWordWrapWithFewMeasurements) {
  std::mt19937 random(7);
  const char32_t letters[] = U"abcdefghijklmnopqrstuvwxyz\u00e9\u20ac\U0001F600";
  int totalLines = 0, totalMeasurements = 0, totalWords = 0;
  for (int round = 0; round < 300; ++round) {
    bool ascii = round % 2 == 0;
    std::vector<std::u32string> words(1 + random() % 120);
    std::u32string text;
    for (std::u32string& w : words) {
      int length = 1 + random() % (random() % 8 == 0 ? 30 : 9);
      for (int i = 0; i < length; ++i)
        w += letters[random() % (ascii ? 26 : 29)];
      text += (text.empty() ? U"" : U" ") + w;
    }
    int width = 40 + 10 * (random() % 40);

    Laid l;
    lay(l, utf8(text).c_str(), width);
    std::vector<std::string> expected = referenceWrap(words, width);
    std::vector<std::string> got;
    for (size_t i = 0; i < l.metrics.pieces.size(); ++i) {
      const Piece& p = l.metrics.pieces[i];
      got.push_back(p.text);
      int chars = utf8Length(p.text.c_str());
      EXPECT_EQ(p.line, int(i));
      EXPECT_EQ(p.rect, (Rect{0, 20 * int(i), 10 * chars, 20 * int(i) + 20}));
    }
    ASSERT_EQ(got, expected) << "width " << width << ": " << utf8(text);
    totalLines += int(got.size());
    totalWords += int(words.size());
    totalMeasurements += l.metrics.measurements;
  }
  // The break is guessed from the average character width and narrowed word by word: a few
  // measurements per line, far fewer than one per word.
  EXPECT_LE(totalMeasurements, 3 * totalLines) << totalWords << " words";
}

TEST(MarkupLayout, UnlimitedWidthMeasuresEachLineOnce) {
  Laid l;
  lay(l, "first line of text<br/>second line<br/>third", 0);
  EXPECT_EQ(l.metrics.pieces.size(), 3u);
  EXPECT_EQ(l.metrics.measurements, 3);
}

TEST(MarkupLayout, KeepsExtremePaddingsAndWidthsInRange) {
  Laid l;
  lay(l,
      "<div style=\"padding-left:-1e30;padding-right:3e38\">a b</div>"
      "<div style=\"padding-left:1e30\">c</div>",
      0);
  for (const Piece& p : l.metrics.pieces)
    EXPECT_LE(p.rect.left, p.rect.right) << p;
}

}  // namespace
}  // namespace plat::Markup

// Markup text: the small HTML-like language in which dialogs, chat lines and warnings carry bold
// words, colours and links.
//
// Markup must be well-formed XML (it is read with the XML layer): every element closed,
// attributes quoted, the five entities for special characters. Translated texts carry markup as
// written; every other text (from the cloud, the technician, the file system) goes through the
// builders below, which escape it, so that it is always shown as text.
//
// Elements: div (a paragraph, "text-align", "padding-left" and "padding-right" in its style),
// span, font, b, i, u, br and a (a link; "href" is required). Attributes: style (a list of
// "name:value" declarations separated by ';'), color and size (in 120ths of the base size).

#pragma once

#include <plat/DString.h>
#include <plat/String.h>

#include <vector>

namespace xml {
class Node;
struct Contents;
}  // namespace xml

namespace plat {
namespace Markup {

struct Style {
  static constexpr int kItalic = 1;
  static constexpr int kUnderline = 2;
  static constexpr int kLink = 4;

  int flags = 0;
  int size = 120;     // 120ths of the base size: 120 is 100 %
  int weight = 400;   // 400 normal, 700 bold, 300 lighter
  String colour;      // a colour name or "#rrggbb", resolved when drawn; null: the default
  String background;  // only the builders set it

  bool operator==(const Style& other) const;
  bool isDefault() const { return *this == Style(); }

  // "font-size:%d%%;font-weight:%d;" then italic, underline, colour and background declarations
  // as far as they are set.
  String toCss() const;
};

struct Run {
  DString text;
  String url;  // null unless the run is link text
  Style style;
};

struct Paragraph {
  static constexpr int kLeft = 0;
  static constexpr int kCenter = 1;
  static constexpr int kRight = 2;
  static constexpr int kJustify = 3;

  int alignment = kLeft;
  float paddingRight = 0;  // in line heights
  float paddingLeft = 0;
  std::vector<Run> runs;
};

using ParagraphList = std::vector<Paragraph>;

// Receives a parsed text, paragraph by paragraph and run by run.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void startParagraph(int alignment, float paddingLeft, float paddingRight) {}
  virtual void endParagraph(bool last) {}
  virtual void text(const Style& style, const char* text) {}
  virtual void link(const Style& style, const char* url, const char* text) = 0;
  virtual void end() {}
};

class Parser {
 public:
  virtual ~Parser() = default;
  // Delivers the markup to the handler (when given). Invalid markup is logged and gives false;
  // the handler then receives nothing at all.
  virtual bool parse(const char* markup, Handler* handler) = 0;
  // Appends the markup's paragraphs to the list; throws plat::Exception on invalid markup.
  virtual void parseParagraphs(const char* markup, ParagraphList& paragraphs) = 0;
};

// The parser over the XML layer. The XML options are process-wide, so markup is parsed on one
// thread (the user interface's) and parses never overlap.
class ParserHtml : public Parser {
 public:
  static constexpr const char* kXmlHeader = "<?xml version=\"1.0\"?>\n";

  bool parse(const char* markup, Handler* handler) override;
  void parseParagraphs(const char* markup, ParagraphList& paragraphs) override;

 private:
  struct Walk;
  static void parseChildren(Walk& walk, const xml::Node& element, Style& outer);
  static void parseItem(Walk& walk, const xml::Contents& item, const xml::Node& element,
                        Style& inner, Style& outer);
};

// The process's shared parser.
Parser& defaultParser();

// The plain text of a markup text: the texts of all runs, paragraphs not separated. Invalid
// markup gives the empty text.
class Stripper : public Handler {
 public:
  explicit Stripper(const char* markup);

  void text(const Style& style, const char* text) override;
  void link(const Style& style, const char* url, const char* text) override;

  const char* c_str() const { return text_.c_str() ? text_.c_str() : ""; }
  bool valid() const { return valid_; }

 private:
  void add(const char* text);

  DString text_;
  int length_ = 0;  // of text_, kept so that many small runs append in linear time
  bool valid_ = false;
};

// What a markup display calls when the user activates a link.
class LinkCallback {
 public:
  virtual ~LinkCallback() = default;
  virtual void openLink(const char* url) = 0;
};

// --- style declarations
// ---------------------------------------------------------------------------

// Applies "name:value;name:value" declarations in order; parts without ':' are skipped.
void applyStyleString(const char* css, Style& style);
// One declaration: the name is recognised by containment ("font-style", "font-size",
// "font-weight", "text-decoration") or, for "color", by equality after trimming blanks; the
// value is trimmed and compared ignoring case; anything not understood is ignored.
void applyStyleProperty(const char* name, const char* value, Style& style);

// --- builders
// -------------------------------------------------------------------------------------
//
// Each appends to out and returns it. Texts and URLs are escaped (and invalid UTF-8 repaired);
// markup arguments are taken as markup.

DString& appendText(DString& out, const char* text);
// The markup in a span of that colour and size, or unchanged when there is no colour and the
// size is 120.
DString& appendSpan(DString& out, const char* markup, const char* colour, int size);
DString& appendStyledText(DString& out, const char* text, const char* colour, int size);
DString& appendBold(DString& out, const char* text, const char* colour, int size);
// The markup in a span with the style's declarations, or unchanged for the default style.
DString& appendStyleSpan(DString& out, const char* markup, const Style& style);
DString& appendTextWithStyle(DString& out, const char* text, const Style& style);
// A link to url showing text (the URL itself when text is null).
DString& appendLink(DString& out, const char* text, const char* url, const char* colour);
DString& appendLinkWithStyle(DString& out, const char* text, const char* url, const Style& style);
// The start tag of a paragraph with that alignment (and the style's declarations); the caller
// closes it with "</div>".
DString& appendDivStart(DString& out, int alignment, const Style* style);

}  // namespace Markup

}  // namespace plat

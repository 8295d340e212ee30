/*
 * Turns an HTML-like markup fragment into paragraphs of styled runs, then replays them to a
 * Handler. parseParagraphs wraps the fragment in a body element, has the XML parser build a tree
 * and walks it. parseChildren starts a paragraph at each div and handles spans, and parseItem
 * handles inline tags, attributes and text. Styles pass down by reference, so a level can set its
 * caller's style, and each level resets its styles after a nested element. Every paragraph is
 * built before the handler hears of any, so markup that fails to parse reaches the handler not at
 * all.
 */
#include <plat/Markup.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>
#include <xml/Node.h>
#include <xml/Parser.h>

#include <strings.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace plat {
namespace Markup {

namespace {

LogSrc vlog("MarkupParser");

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Case-insensitive; a null a never matches.
bool sameName(const char* a, const char* b) {
  return a && strcasecmp(a, b) == 0;
}

// Whether name is word with only blanks around it (compared with case).
bool isTrimmedName(const char* name, const char* word) {
  while (isBlank(*name))
    ++name;
  size_t n = strlen(word);
  // Unlike sameName, case must match here, so "Color" is not taken.
  if (strncmp(name, word, n) != 0) return false;
  name += n;
  while (isBlank(*name))
    ++name;
  return *name == '\0';
}

// Trims blanks at both ends of a writable text in place.
char* trim(char* s) {
  while (isBlank(*s))
    ++s;
  char* end = s + strlen(s);
  while (end > s && isBlank(end[-1]))
    --end;
  *end = '\0';
  return s;
}

// Calls fn(name, value) for each "name:value" part of a declaration list, split at ';' and at
// the first ':' of each part. Parts without ':' are skipped; neither side is trimmed.
template <typename Fn>
void forEachDeclaration(const char* css, Fn fn) {
  // A null list calls fn for nothing; the tokenizer and the ':' overwrite cut up the copy, so css
  // itself is left as it was.
  if (!css) return;
  String copy(css);
  char* cursor = copy.data();
  while (cursor) {
    char* part = strTokNext(&cursor, ';');
    char* colon = strchr(part, ':');
    if (!colon) continue;
    *colon = '\0';
    fn(part, colon + 1);
  }
}

// The integer a value starts with (the C library's reading), if it starts with one that fits.
bool leadingInt(const char* value, int* out, const char** rest = nullptr) {
  const char* p = value;
  // p ends where the conversion stopped, so rest points just after the digits, e.g. at '%' for
  // "120%"; a number outside the int range fails.
  if (!tryParseInt(out, &p)) return false;
  if (rest) *rest = p;
  return true;
}

// A padding from the C library's conversion, kept finite and within float range so that turning
// it into pixels stays defined.
float paddingValue(const char* value) {
  double d = strtod(value, nullptr);
  if (!std::isfinite(d)) return 0;
  return static_cast<float>(d > FLT_MAX ? FLT_MAX : d < -FLT_MAX ? -FLT_MAX : d);
}

int saturate(int64_t v) {
  return static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}

}  // namespace

void applyStyleProperty(const char* name, const char* value, Style& style) {
  // Copied so that trimming does not write into the caller's text; a null value acts as empty.
  String copy(value ? value : "");
  char* v = trim(copy.data());
  // Names match as substrings, so blanks around a name do not stop a match; "normal" clears every
  // flag, not only italic.
  if (strstr(name, "font-style")) {
    if (strcasecmp(v, "normal") == 0)
      style.flags = 0;
    else if (strcasecmp(v, "italic") == 0)
      style.flags |= Style::kItalic;
  } else if (strstr(name, "font-size")) {
    int n;
    const char* rest;
    if (!leadingInt(v, &n, &rest)) return;
    // A percentage becomes n * 120 / 100, rounded to nearest with halves away from zero: 110%
    // gives (13200 + 50) / 100 = 132, and -3% gives (-360 - 50) / 100 = -4.
    if (*rest == '%') {
      int64_t scaled = int64_t(n) * 120;
      style.size = saturate((scaled >= 0 ? scaled + 50 : scaled - 50) / 100);
    } else {
      style.size = n;
    }
  } else if (strstr(name, "font-weight")) {
    int n;
    // A leading number wins, so "700x" gives 700; the keywords are tried only when no number
    // leads.
    if (leadingInt(v, &n))
      style.weight = n;
    else if (strcasecmp(v, "normal") == 0)
      style.weight = 400;
    else if (strcasecmp(v, "bold") == 0)
      style.weight = 700;
    else if (strcasecmp(v, "lighter") == 0)
      style.weight = 300;
  } else if (strstr(name, "text-decoration")) {
    if (strcasecmp(v, "underline") == 0) style.flags |= Style::kUnderline;
  } else if (isTrimmedName(name, "color")) {
    // Exact, so that "background-color" (which toCss writes) is not taken as the text colour.
    style.colour = v;
  }
}

void applyStyleString(const char* css, Style& style) {
  forEachDeclaration(css, [&](char* name, char* value) { applyStyleProperty(name, value, style); });
}

// --- the walk
// -------------------------------------------------------------------------------------

struct ParserHtml::Walk {
  ParagraphList paragraphs;
  Paragraph current;
  int lastRunLength = 0;  // of current.runs.back().text, so that line breaks append in place

  // The fresh Paragraph() keeps a div's alignment and paddings from carrying over.
  void closeParagraph() {
    paragraphs.push_back(std::move(current));
    current = Paragraph();
  }

  void addRun(const char* text, const Style& style, const char* url) {
    Run& run = current.runs.emplace_back();
    run.text.append(text);
    run.style = style;
    if (url) {
      run.url = url;
      run.style.flags |= Style::kLink;
    }
    lastRunLength = strLen(text);
  }

  void lineBreak() {
    // A break before any text becomes a run of its own with a default style.
    if (current.runs.empty()) {
      addRun("\n", Style(), nullptr);
      return;
    }
    DString& text = current.runs.back().text;
    // Makes room for the line feed and the terminator after lastRunLength bytes and writes both in
    // place: "ab" (length 2) becomes "ab" plus a line feed, length 3.
    text.reserve(lastRunLength + 2);
    text.data()[lastRunLength++] = '\n';
    text.data()[lastRunLength] = '\0';
  }

  // A div's style: alignment and paddings belong to the paragraph, the rest to the style.
  void applyDivStyle(const char* css, Style& style) {
    forEachDeclaration(css, [&](char* name, char* value) {
      // Values other than right, center and justify leave the alignment unchanged.
      if (strstr(name, "text-align")) {
        char* v = trim(value);
        if (strcasecmp(v, "right") == 0)
          current.alignment = Paragraph::kRight;
        else if (strcasecmp(v, "center") == 0)
          current.alignment = Paragraph::kCenter;
        else if (strcasecmp(v, "justify") == 0)
          current.alignment = Paragraph::kJustify;
      } else if (strstr(name, "padding-left") || strstr(name, "padding-right")) {
        (strstr(name, "padding-right") ? current.paddingRight : current.paddingLeft) =
            paddingValue(value);
      } else {
        // Everything else, font and colour included, goes to the style the div hands to its
        // children.
        applyStyleProperty(name, value, style);
      }
    });
  }
};

// inner is the style for this level's text and inline tags; outer is the caller's, shared by
// reference so that div and span can set it for their children and clear it after.
void ParserHtml::parseChildren(Walk& walk, const xml::Node& element, Style& outer) {
  Style inner = outer;
  for (int i = 0, n = element.contentCount(); i < n; ++i) {
    xml::Contents item = element.contents(i);
    if (item.kind == xml::ContentElement && sameName(item.child.getName(), "div")) {
      // A div ends a paragraph that already holds runs, so its alignment and paddings land on a
      // paragraph of its own.
      if (!walk.current.runs.empty()) {
        walk.closeParagraph();
        outer = Style();
      }
      if (const char* css = item.child.getAttribute("style")) walk.applyDivStyle(css, outer);
      parseChildren(walk, item.child, outer);
      // Closes even when the div held no text, which yields an empty paragraph; the caller's style
      // goes back to default.
      walk.closeParagraph();
      outer = Style();
    } else if (item.kind == xml::ContentElement && sameName(item.child.getName(), "span")) {
      // The span's style also reaches parseItem as one of the span's attributes, where it applies
      // to the span's inner style.
      applyStyleString(item.child.getAttribute("style"), outer);
      parseChildren(walk, item.child, outer);
      outer = Style();
    } else {
      parseItem(walk, item, element, inner, outer);
    }
  }
}

void ParserHtml::parseItem(Walk& walk, const xml::Contents& item, const xml::Node& element,
                           Style& inner, Style& outer) {
  const char* elementName = element.getName();
  switch (item.kind) {
    case xml::ContentElement: {
      const char* name = item.child.getName();
      // br, b, i, u, a and font are the only tags accepted; any other throws and fails the whole
      // parse.
      if (sameName(name, "br")) {
        walk.lineBreak();
      } else if (sameName(name, "b")) {
        inner.weight = 700;
      } else if (sameName(name, "i")) {
        inner.flags |= Style::kItalic;
      } else if (sameName(name, "u")) {
        inner.flags |= Style::kUnderline;
      } else if (sameName(name, "a")) {
        // An href without a value would give link text without a target.
        if (!item.child.getAttribute("href")) throw Exception("Invalid hyperlink: no href!");
      } else if (!sameName(name, "font")) {
        throw ExceptionFmt("Unexpected tag %s", name ? name : "");
      }
      // After the child, inner goes back to outer, so b, i and u end with their element.
      parseChildren(walk, item.child, inner);
      inner = outer;
      break;
    }
    case xml::ContentAttribute: {
      const char* name = item.attribute.name;
      const char* value = item.attribute.value;
      int size;
      if (sameName(name, "style")) {
        applyStyleString(value, inner);
      } else if (sameName(name, "color")) {
        // Colour and size also go into outer, so they outlast the reset of inner after a nested
        // element; a style attribute changes only inner.
        inner.colour = value;
        outer.colour = value;
      } else if (sameName(name, "size")) {
        if (value && leadingInt(value, &size)) inner.size = outer.size = size;
      } else if (!sameName(elementName, "div") && !sameName(elementName, "span") &&
                 !sameName(elementName, "a") && !sameName(elementName, "body")) {
        // Other attributes pass only on div, span, a and body, which lets the class on the body
        // wrapper through.
        throw ExceptionFmt("Unexpected attribute (%s = %s)", name, value ? value : "");
      }
      break;
    }
    case xml::ContentText:
      // Only text directly inside an a links to its href; text in an element nested in the a does
      // not.
      walk.addRun(item.text, inner,
                  sameName(elementName, "a") ? element.getAttribute("href") : nullptr);
      break;
    default:
      throw ExceptionFmt("Unexpected node type %d", static_cast<int>(item.kind));
  }
}

void ParserHtml::parseParagraphs(const char* markup, ParagraphList& paragraphs) {
  // The wrapper gives fragments with several top-level elements or bare text the single root an
  // XML document needs.
  DString document("%s\n<body class=\"mui-markup\">%s</body>", kXmlHeader, markup ? markup : "");
  // The options apply to this parse only; the third is switched back on after it.
  xml::setOptions(xml::EncodingUtf8, true, false, true);
  xml::Results results;
  xml::Node body = xml::Node::parse(document.c_str(), "body", &results);
  xml::setOptions(xml::EncodingUtf8, true, true, true);
  if (results.error != xml::ErrorNone)
    throw Exception("XML error %i:%i %s", results.line, results.column,
                    xml::errorText(results.error));

  Walk walk;
  Style style;
  // Text after the last div sits in a paragraph that only this line closes.
  parseChildren(walk, body, style);
  if (!walk.current.runs.empty()) walk.closeParagraph();
  // Appends, keeping what the list already holds.
  for (Paragraph& p : walk.paragraphs)
    paragraphs.push_back(std::move(p));
}

bool ParserHtml::parse(const char* markup, Handler* handler) {
  ParagraphList paragraphs;
  // Only Exception is caught; the message and the markup are logged and false is returned.
  try {
    parseParagraphs(markup, paragraphs);
  } catch (const Exception& e) {
    vlog.error("Invalid markup (%s): ### %s ###", e.str(), markup ? markup : "");
    return false;
  }
  // A null handler only checks the markup.
  if (!handler) return true;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const Paragraph& p = paragraphs[i];
    handler->startParagraph(p.alignment, p.paddingLeft, p.paddingRight);
    for (const Run& run : p.runs) {
      // A null text is passed as empty.
      const char* text = run.text.c_str() ? run.text.c_str() : "";
      if (!run.url.isNull())
        handler->link(run.style, run.url.c_str(), text);
      else
        handler->text(run.style, text);
    }
    // endParagraph learns whether this paragraph is the last.
    handler->endParagraph(i + 1 == paragraphs.size());
  }
  handler->end();
  return true;
}

Parser& defaultParser() {
  static ParserHtml parser;
  return parser;
}

}  // namespace Markup
}  // namespace plat

/*
 * Builds markup strings from outside text and styles, and turns markup back into plain text. Every
 * builder passes outside text, colours, URLs and generated CSS through appendEscaped. Apart from
 * fixed tags, only the arguments taken as markup reach the output unescaped. Style::toCss supplies
 * the declarations for the style-based builders. Stripper runs the shared parser over markup when
 * it is constructed and collects the texts the parser hands it.
 */
#include <plat/Markup.h>

#include <plat/utf8.h>
#include <xml/Writer.h>

#include <cstdint>
#include <cstring>

namespace plat {
namespace Markup {

namespace {

// The builders' only way to put outside text into markup: escaped for XML, with invalid UTF-8
// repaired first, written straight into out.
void appendEscaped(DString& out, const char* text) {
  if (!text) return;
  String repaired;
  if (!isValidUtf8(text)) {
    repaired = makeValidUtf8(text);
    text = repaired.c_str();
  }
  int length = out.length();
  // Makes room for the escaped text and its NUL at the end of out, where escapeInto writes in
  // place.
  out.reserve(length + xml::EscapeBuffer::escapedLength(text) + 1);
  xml::escapeInto(out.data() + length, text);
}

// 120ths of the base size as a percentage, rounded half away from zero.
int percentOf(int size) {
  // Uses 64 bits so that size * 100 cannot overflow. Size 100 gives (10000 + 60) / 120 = 83, size
  // 120 gives 100, and size -1 gives (-100 - 60) / 120 = -1.
  int64_t p = int64_t(size) * 100;
  return static_cast<int>((p >= 0 ? p + 60 : p - 60) / 120);
}

const char* alignmentWord(int alignment) {
  switch (alignment) {
    case Paragraph::kLeft:
      return "left";
    case Paragraph::kCenter:
      return "center";
    case Paragraph::kRight:
      return "right";
    // kJustify and any value not listed give "justify".
    default:
      return "justify";
  }
}

// The link text: the text, or the URL when there is none; then the end tag.
void appendLinkEnd(DString& out, const char* text, const char* url) {
  // Closes the start tag that the caller left open.
  out.append(">");
  appendEscaped(out, text ? text : url);
  out.append("</a>");
}

}  // namespace

bool Style::operator==(const Style& other) const {
  // isDefault compares against a fresh Style, so every one of these fields counts, background
  // included.
  return flags == other.flags && size == other.size && weight == other.weight &&
         colour == other.colour && background == other.background;
}

String Style::toCss() const {
  DString css("font-size:%d%%;font-weight:%d;", percentOf(size), weight);
  if (flags & kItalic) css.append("font-style:italic;");
  if (flags & kUnderline) css.append("text-decoration:underline;");
  // The values go in unescaped here; the builders escape the whole CSS string when they place it
  // in an attribute.
  if (!colour.isNull()) css.appendFmt("color:%s;", colour.c_str());
  if (!background.isNull()) css.appendFmt("background-color:%s;", background.c_str());
  return css.takeString();
}

// --- builders
// -------------------------------------------------------------------------------------

DString& appendText(DString& out, const char* text) {
  appendEscaped(out, text);
  return out;
}

DString& appendSpan(DString& out, const char* markup, const char* colour, int size) {
  // Size 120 is 100 %, the default, so no span is needed.
  if (!colour && size == 120) return out.append(markup);
  // The weight is always the normal 400 here; bold comes from a b element inside the markup.
  out.appendFmt("<span style=\"font-size:%d%%;font-weight:%d;", percentOf(size), 400);
  if (colour) {
    out.append("color:");
    // The colour is outside text placed in a quoted attribute, so it is escaped like any text.
    appendEscaped(out, colour);
    out.append(";");
  }
  out.append("\">");
  out.append(markup);
  return out.append("</span>");
}

DString& appendStyledText(DString& out, const char* text, const char* colour, int size) {
  // Escapes into a temporary so that appendSpan can take the result as ready markup.
  DString escaped;
  appendEscaped(escaped, text);
  return appendSpan(out, escaped.c_str(), colour, size);
}

DString& appendBold(DString& out, const char* text, const char* colour, int size) {
  DString bold("<b>");
  appendEscaped(bold, text);
  bold.append("</b>");
  return appendSpan(out, bold.c_str(), colour, size);
}

DString& appendStyleSpan(DString& out, const char* markup, const Style& style) {
  // Any field differing from a fresh Style, a background alone included, produces a span.
  if (style.isDefault()) return out.append(markup);
  out.append("<span style=\"");
  appendEscaped(out, style.toCss().c_str());
  out.append("\">");
  out.append(markup);
  return out.append("</span>");
}

DString& appendTextWithStyle(DString& out, const char* text, const Style& style) {
  DString escaped;
  appendEscaped(escaped, text);
  return appendStyleSpan(out, escaped.c_str(), style);
}

DString& appendLink(DString& out, const char* text, const char* url, const char* colour) {
  out.append("<a href=\"");
  appendEscaped(out, url);
  out.append("\"");
  if (colour) {
    out.append(" style=\"color:");
    appendEscaped(out, colour);
    out.append("\"");
  }
  // A null text shows the URL instead.
  appendLinkEnd(out, text, url);
  return out;
}

DString& appendLinkWithStyle(DString& out, const char* text, const char* url, const Style& style) {
  out.append("<a href=\"");
  appendEscaped(out, url);
  // The style attribute is always written here, even for the default style.
  out.append("\" style=\"");
  appendEscaped(out, style.toCss().c_str());
  out.append("\"");
  appendLinkEnd(out, text, url);
  return out;
}

DString& appendDivStart(DString& out, int alignment, const Style* style) {
  out.append("<div style=\"text-align:");
  out.append(alignmentWord(alignment));
  if (style) {
    // The style's declarations follow the alignment after a ';' inside the same attribute.
    out.append(";");
    appendEscaped(out, style->toCss().c_str());
  }
  // The div stays open.
  return out.append("\">");
}

// --- plain text
// -----------------------------------------------------------------------------------

Stripper::Stripper(const char* markup) {
  // Reserves room for text as long as the markup; add() reserves more when a run needs it.
  text_.reserve(strLen(markup) + 1);
  // When parsing fails the handler receives nothing, so the text stays empty.
  valid_ = defaultParser().parse(markup, this);
}

void Stripper::text(const Style&, const char* text) {
  add(text);
}

void Stripper::link(const Style&, const char* url, const char* text) {
  add(text ? text : url);
}

void Stripper::add(const char* text) {
  int n = strLen(text);
  // Empty runs are skipped, so text_ may stay without storage, and c_str() then falls back to "".
  if (n == 0) return;
  text_.reserve(length_ + n + 1);
  // length_ spares a length scan of text_ on every append; the NUL is rewritten after each copy.
  memcpy(text_.data() + length_, text, n);
  length_ += n;
  text_.data()[length_] = '\0';
}

}  // namespace Markup

}  // namespace plat

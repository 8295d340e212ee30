/*
 * Parses the head of an HTTP message line by line from an input stream, and provides helpers for
 * comma-separated header values. parseHeaders reads the first line once through the subclass's
 * parseFirstLine, then reads header lines into a case-insensitive map. It moves the stream
 * checkpoint after each accepted line, so a stop in the middle of a line resumes there. Repeated
 * names are joined with commas. hasCloseToken uses nextListToken and skipLws to find a "close"
 * token.
 */
#include <http/HttpHeaderParser.h>

#include <rdr/InStream.h>

#include <plat/Number.h>

#include <strings.h>

#include <cstring>

namespace http {

namespace {

bool isSeparator(unsigned char c) {
  // c != 0 is needed because strchr also finds the terminating NUL, which would make NUL count as
  // a separator.
  return (c >= 1 && c <= 31) || c == 127 || (c != 0 && strchr("()<>@,;:\\\"/[]?={} ", c));
}

}  // namespace

HttpHeaderParser::HttpHeaderParser(rdr::InStream* input) : input(input) {
  line.reserve(1024);
}

HttpHeaderParser::~HttpHeaderParser() = default;

void HttpHeaderParser::readLine() {
  bool hadNul = false;
  try {
    input->readLine(line, kMaxLineLength, &hadNul);
  } catch (rdr::StringTooLongException&) {
    throw HttpParseException("Line exceeds maximum length");
  }
  // A NUL would silently cut the line when it is read as a C string.
  if (hadNul) throw HttpParseException("Line has embedded nul");
}

void HttpHeaderParser::parseHeaders() {
  // A call after a block starts again at the line that was cut short.
  input->setCheckpoint();
  // lineCount stays 0 until the first line has been accepted, so a resume repeats only what was
  // not yet taken.
  if (lineCount == 0) {
    readLine();
    if (!parseFirstLine(line.c_str())) throw HttpParseException("Bad first line");
    input->setCheckpoint();
    lineCount = 1;
  }
  // A later call, for trailers, that starts over the limit fails at once.
  if (lineCount > kMaxLines) throw HttpParseException("Too many headers");
  for (;;) {
    readLine();
    if (line.empty()) {
      input->setCheckpoint();
      return;
    }
    addHeader(line.c_str());
    input->setCheckpoint();
    // The first line plus 499 headers fit. The 500th header makes lineCount 501 and throws.
    if (++lineCount > kMaxLines) throw HttpParseException("Too many headers");
  }
}

void HttpHeaderParser::addHeader(const char* text) {
  // obs-fold continuation lines are refused rather than joined.
  if (*text == ' ' || *text == '\t') throw HttpParseException("Unsupported 'obs-fold' header");
  const char* colon = strchr(text, ':');
  if (!colon) throw HttpParseException("No colon in header");
  // The name is not trimmed, so "Host :" keeps its space. Leading blanks of the value are skipped,
  // while trailing ones stay.
  plat::String name(text, static_cast<int>(colon - text));
  const char* value = colon + 1;
  while (*value == ' ' || *value == '\t')
    ++value;
  auto it = headers.find(name);
  if (it == headers.end()) {
    headers.emplace(std::move(name), plat::String(value));
  } else if (it->second.empty()) {
    it->second = value;
  } else {
    plat::DString joined;
    joined.appendFmt("%s,%s", it->second.c_str(), value);
    it->second = joined.c_str();
  }
}

const char* HttpHeaderParser::getHeader(const char* name) const {
  auto it = headers.find(plat::String(name));
  return it == headers.end() ? nullptr : it->second.c_str();
}

void HttpHeaderParser::setHeader(const char* name, const char* value) {
  auto it = headers.find(plat::String(name));
  if (it == headers.end())
    headers.emplace(plat::String(name), plat::String(value));
  else
    it->second = plat::String(value);
}

bool HttpResponseHeaderParser::parseFirstLine(const char* text) {
  const char* space = strchr(text, ' ');
  if (!space || space == text) return false;
  plat::String v(text, static_cast<int>(space - text));
  plat::strCopy(version, v.c_str(), kVersionSize);
  // A version of kVersionSize characters or more is cut to fit by strCutUtf8.
  if (v.length() >= kVersionSize) plat::strCutUtf8(version, kVersionSize);
  const char* code = space + 1;
  const char* end = strchr(code, ' ');
  if (!end || end == code) return false;
  plat::String codeText(code, static_cast<int>(end - code));
  const char* p = codeText.c_str();
  int value;
  // "HTTP/1.1 200 OK" gives 200. "HTTP/1.1 200" fails, because the space after the code is
  // required.
  if (!plat::tryParseInt(&value, &p, 10) || *p != '\0' || value < 100 || value > 999) return false;
  status = value;
  return true;
}

bool skipLws(const char** cursor) {
  if (!cursor || !*cursor) return false;
  const char* p = *cursor;
  // A CR LF counts as white space only when a space or tab follows it; a bare CR LF throws.
  if (p[0] == '\r' && p[1] == '\n') {
    p += 2;
    if (*p != ' ' && *p != '\t')
      throw HttpParseException("parse error: SP|HT must follow CRLF in LWS");
  }
  const char* start = p;
  while (*p == ' ' || *p == '\t')
    ++p;
  *cursor = p;
  return p != start;
}

// Empty list items and blanks are skipped, and the separator after each token is overwritten with
// NUL. "keep-alive, close" yields "keep-alive", then "close" with the cursor set to null, then
// null.
const char* nextListToken(char** cursor) {
  if (!*cursor) return nullptr;
  for (;;) {
    const char* p = *cursor;
    skipLws(&p);
    *cursor = const_cast<char*>(p);
    if (**cursor != ',') break;
    ++*cursor;
  }
  char* token = *cursor;
  char* p = token;
  while (*p && !isSeparator(static_cast<unsigned char>(*p)))
    ++p;
  if (!*p) {
    *cursor = nullptr;
    // At the end of the text an empty remainder gives null instead of an empty token.
    return p == token ? nullptr : token;
  }
  const char sep = *p;
  if (sep == '\r') {
    if (p[1] != ' ' && p[1] != '\t') throw HttpParseException("CR in field must introduce LWS");
  } else if (sep != ' ' && sep != '\t' && sep != ',') {
    // Any other separator inside an item throws, so "close;x" fails.
    throw HttpParseException("sep/CTRL in token");
  }
  *p = '\0';
  *cursor = p + 1;
  return token;
}

bool hasCloseToken(const char* value) {
  if (!value) return false;
  // The work is done on a copy, because nextListToken cuts tokens in place.
  plat::DString copy(value);
  char* cursor = copy.data();
  while (const char* token = nextListToken(&cursor))
    if (strcasecmp(token, "close") == 0) return true;
  return false;
}

}  // namespace http

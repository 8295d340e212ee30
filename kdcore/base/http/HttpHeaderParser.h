// A strict, line-oriented parser for the head of an HTTP/1.1 message over a non-blocking stream.
// Each accepted line moves the stream's checkpoint, so when data runs out in the middle of a
// line the stream's BlockException leaves parseHeaders and the next call resumes at that line.
// Belongs to one connection handler on its event-loop thread.

#pragma once

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/String.h>

#include <map>

namespace rdr {
class InStream;
}

namespace http {

class HttpParseException : public plat::Exception {
 public:
  explicit HttpParseException(const char* message) noexcept : plat::Exception(message) {
    setTypeName("HttpParse");
  }
};

class HttpHeaderParser {
 public:
  static constexpr int kMaxLineLength = 8192;
  // The first line and 499 header lines.
  static constexpr int kMaxLines = 500;

  using HeaderMap = std::map<plat::String, plat::String, plat::StrCaseLess>;

  explicit HttpHeaderParser(rdr::InStream* input);
  HttpHeaderParser(const HttpHeaderParser&) = delete;
  HttpHeaderParser& operator=(const HttpHeaderParser&) = delete;
  virtual ~HttpHeaderParser();

  // Reads the first line (once) and header lines up to and including the empty line. A later
  // call (for chunk trailers) goes on counting lines from where this one stopped.
  void parseHeaders();
  // The value of the header named so (ASCII case-insensitively), or null.
  const char* getHeader(const char* name) const;
  const HeaderMap& getHeaders() const { return headers; }
  // Adds or replaces a header (the name stays as first written).
  void setHeader(const char* name, const char* value);
  int getLineCount() const { return lineCount; }

  rdr::InStream* input;

 protected:
  virtual bool parseFirstLine(const char* line) = 0;

 private:
  void readLine();
  void addHeader(const char* line);

  plat::DString line;
  int lineCount = 0;
  HeaderMap headers;
};

class HttpResponseHeaderParser : public HttpHeaderParser {
 public:
  static constexpr int kVersionSize = 10;

  explicit HttpResponseHeaderParser(rdr::InStream* input) : HttpHeaderParser(input) {}

  const char* getVersion() const { return version; }
  int getStatus() const { return status; }

 protected:
  // "<version> <status> [reason]": the status 100 to 999 and the space after it are required.
  bool parseFirstLine(const char* line) override;

 private:
  char version[kVersionSize] = "";
  int status = -1;
};

// Skips linear white space at *cursor (a CR LF must be followed by a space or tab); true when
// any space or tab was passed. Throws HttpParseException.
bool skipLws(const char** cursor);
// The next token of a comma-separated header value, or null at the end of the list. Tokens are
// cut out of the text in place; *cursor becomes null at the end. Throws HttpParseException.
const char* nextListToken(char** cursor);
// True when some token of value is "close", ASCII case-insensitively.
bool hasCloseToken(const char* value);

}  // namespace http

/*
 * Tests the HTTP response-head parser by feeding it text through a FeedInStream in pieces of every
 * size. Each test checks that headers, status, version and line count come out the same however
 * the bytes arrive, and that each bad status line or framing problem raises HttpParseException
 * with its own message. parseInChunks drives the parser: it feeds a piece and calls parseHeaders;
 * on BlockException it feeds the next piece and calls again, so the parser must keep its state
 * between calls. CountingParser shows that resuming never parses the status line twice. The list
 * helpers hasCloseToken, nextListToken and skipLws are checked on their own.
 */
#include <http/HttpHeaderParser.h>

#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using rdr::testing::FeedInStream;

// Counts first lines so a test can see the status line is parsed once.
class CountingParser : public http::HttpResponseHeaderParser {
 public:
  using HttpResponseHeaderParser::HttpResponseHeaderParser;
  // Goes up once per parseFirstLine call, so it stays 1 for a whole head however many times
  // parseHeaders is restarted after a block.
  int firstLines = 0;

 protected:
  // Calls through to the base class so status and version are still parsed; only the count is
  // added.
  bool parseFirstLine(const char* line) override {
    ++firstLines;
    return HttpResponseHeaderParser::parseFirstLine(line);
  }
};

// Parses head delivered in pieces of chunk bytes; returns the error message, or "" on success,
// after which the rest of head is fed too.
std::string parseInChunks(CountingParser& parser, FeedInStream& in, const std::string& head,
                          size_t chunk) {
  // The outer try turns a parse error from any attempt into the returned message; other
  // exceptions, such as rdr::EndOfStream, pass on to the caller.
  try {
    // at is the offset of the piece being fed. Once at reaches head.size(), in.end() marks end of
    // input, so a head with no blank line throws instead of looping forever.
    for (size_t at = 0;; at += chunk) {
      if (at < head.size())
        in.feed(head.substr(at, chunk));
      else
        in.end();
      // BlockException means the buffered bytes ran out mid-head; swallowing it lets the loop feed
      // the next piece and resume parsing.
      try {
        parser.parseHeaders();
        // Feeds whatever was not yet fed, such as a body after the head, so the caller can read
        // past the head afterwards.
        if (at + chunk < head.size()) in.feed(head.substr(at + chunk));
        return "";
      } catch (rdr::BlockException&) {
      }
    }
  } catch (http::HttpParseException& e) {
    EXPECT_STREQ(e.typeName(), "HttpParse");
    return e.str();
  }
}

std::string parse(const std::string& head) {
  FeedInStream in;
  CountingParser parser(&in);
  // A chunk one byte longer than head feeds the whole text at once; if that is not enough, the
  // next round calls in.end().
  return parseInChunks(parser, in, head, head.size() + 1);
}

// Mixes CRLF and bare LF endings, a tab and spaces after a colon, a trailing blank, a space before
// a colon, a Connection header repeated in another case, and an empty value that is repeated
// later.
const std::string kHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain\r\n"
    "Connection: keep-alive\r\n"
    "X-Odd:\t  value with trailing blank \r\n"
    "connection: close\n"
    "Content-Length : 5\r\n"
    "Empty:\r\n"
    "Empty: later\r\n"
    "\r\n";

TEST(HttpHeaderParser, SameHeadersWhateverTheSplit) {
  // Every size from 1 byte to the full head, so every split point is tried, including one between
  // CR and LF.
  for (size_t chunk = 1; chunk <= kHead.size(); ++chunk) {
    FeedInStream in;
    CountingParser parser(&in);
    ASSERT_EQ(parseInChunks(parser, in, kHead + "body", chunk), "") << chunk;
    EXPECT_EQ(parser.firstLines, 1);
    EXPECT_EQ(parser.getStatus(), 200);
    EXPECT_STREQ(parser.getVersion(), "HTTP/1.1");
    EXPECT_STREQ(parser.getHeader("content-type"), "text/plain");
    // Repeated names match case-insensitively and their values are joined with a comma in arrival
    // order.
    EXPECT_STREQ(parser.getHeader("CONNECTION"), "keep-alive,close");
    // Whitespace after the colon is dropped, but the trailing blank stays in the value.
    EXPECT_STREQ(parser.getHeader("X-Odd"), "value with trailing blank ");
    // The space before the colon stays part of the name, so only "Content-Length " finds the
    // value.
    EXPECT_EQ(parser.getHeader("Content-Length"), nullptr);
    EXPECT_STREQ(parser.getHeader("Content-Length "), "5");
    // An empty value followed by a second one gives just "later", with no leading comma.
    EXPECT_STREQ(parser.getHeader("Empty"), "later");
    // 8 is the status line plus seven header lines; the closing blank line is not counted.
    EXPECT_EQ(parser.getLineCount(), 8);
    // The empty line is consumed and the body is left.
    EXPECT_EQ(in.readU8(), 'b');
    EXPECT_TRUE(http::hasCloseToken(parser.getHeader("Connection")));
  }
}

TEST(HttpHeaderParser, StatusLines) {
  struct Case {
    const char* line;
    int status;  // 0: refused
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},  {"HTTP/1.1 200 ", 200},    {"HTTP/1.1 200", 0},
      {"HTTP/1.1  200 OK", 0},   {"HTTP/1.1 99 Low", 0},    {"HTTP/1.1 100 Continue", 100},
      {"HTTP/1.1 999 Max", 999}, {"HTTP/1.1 1000 High", 0}, {" 200 OK", 0},
      {"HTTP/1.1 2x0 OK", 0},    {"HTTP/1.1 -200 OK", 0},   {"HTTP/1.0 304 Not Modified", 304},
  };
  for (const Case& c : cases) {
    FeedInStream in;
    CountingParser parser(&in);
    // 1 << 20 is longer than any case here, so each head is fed whole.
    std::string error = parseInChunks(parser, in, std::string(c.line) + "\r\n\r\n", 1 << 20);
    // Accepted codes are three digits from 100 to 999, after exactly one space; a space must
    // follow the code, even when there is no reason phrase.
    if (c.status) {
      EXPECT_EQ(error, "") << c.line;
      EXPECT_EQ(parser.getStatus(), c.status) << c.line;
    } else {
      EXPECT_EQ(error, "Bad first line") << c.line;
    }
  }
  FeedInStream in;
  CountingParser parser(&in);
  // No error is checked here, only that the stored version stops before the bytes that follow
  // "HTTP/1.1".
  parseInChunks(parser, in, "HTTP/1.1\xC3\xA9\xC3\xA9 200 OK\r\n\r\n", 100);
  EXPECT_STREQ(parser.getVersion(), "HTTP/1.1");  // cut before a split character
}

TEST(HttpHeaderParser, FramingErrors) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  struct Case {
    std::string head;
    const char* error;
  } cases[] = {
      {status + "A: " + std::string(8192 - 3, 'x') + "\r\n\r\n", ""},
      {status + "A: " + std::string(8193 - 3, 'x') + "\r\n\r\n", "Line exceeds maximum length"},
      {"HTTP/1.1 200 " + std::string(8192 - 13, 'x') + "\r\n\r\n", ""},
      {"HTTP/1.1 200 " + std::string(8193 - 13, 'x') + "\r\n\r\n", "Line exceeds maximum length"},
      {status + "A: b" + std::string(1, '\0') + "c\r\n\r\n", "Line has embedded nul"},
      {status + "A: b\r\n c\r\n\r\n", "Unsupported 'obs-fold' header"},
      {status + "A: b\r\n\tc\r\n\r\n", "Unsupported 'obs-fold' header"},
      {status + "No colon\r\n\r\n", "No colon in header"},
      {status + "A: b\r\nB: x\ry\r\n\r\n", ""},  // a stray CR is dropped
      {"\r\n\r\n", "Bad first line"},
      {status + "A: b", "End of IO stream"},  // the head never ended
  };
  for (const Case& c : cases) {
    // Whole, one byte at a time, and in 7-byte pieces, so the length, nul and fold checks must
    // hold across resumed calls.
    for (size_t chunk : {c.head.size() + 1, size_t(1), size_t(7)}) {
      FeedInStream in;
      CountingParser parser(&in);
      std::string error;
      // The unended head reaches in.end(), and the parser throws rdr::EndOfStream, which
      // parseInChunks does not catch. Its message is the expected error.
      try {
        error = parseInChunks(parser, in, c.head, chunk);
      } catch (rdr::EndOfStream& e) {
        error = e.str();
      }
      EXPECT_EQ(error, c.error) << c.head.substr(0, 40) << " chunk " << chunk;
    }
  }
}

// Builds a status line, n headers named H0 up to H(n-1), each with the value v, and the closing
// blank line.
std::string headWithHeaders(int n) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < n; ++i)
    head += "H" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST(HttpHeaderParser, HeaderLimitCountsAcrossCalls) {
  // 499 header lines pass and 500 fail; the status line is not part of the count.
  EXPECT_EQ(parse(headWithHeaders(499)), "");
  EXPECT_EQ(parse(headWithHeaders(500)), "Too many headers");

  // Trailers after a head of 400 headers: 99 more pass, the 100th fails.
  for (int trailers : {99, 100}) {
    FeedInStream in;
    CountingParser parser(&in);
    in.feed(headWithHeaders(400));
    // The second parseHeaders call on the same parser reads only header lines. firstLines stays 1,
    // and the count goes on from 400: 400 + 99 = 499 passes, 400 + 100 = 500 throws.
    parser.parseHeaders();
    std::string more;
    for (int i = 0; i < trailers; ++i)
      more += "T" + std::to_string(i) + ": v\r\n";
    in.feed(more + "\r\n");
    if (trailers == 99) {
      parser.parseHeaders();
      EXPECT_STREQ(parser.getHeader("T98"), "v");
      EXPECT_EQ(parser.firstLines, 1);
    } else {
      EXPECT_THROW(parser.parseHeaders(), http::HttpParseException);
    }
  }
}

TEST(HttpHeaderParser, ListTokens) {
  // The array is writable because nextListToken ends each token in place; std::string(t) yields
  // only "token1", so a terminator was written at the comma.
  char value[] = "token1, ,Keep-Alive\t,upgrade";
  char* cursor = value;
  std::string tokens;
  while (const char* t = http::nextListToken(&cursor))
    tokens += std::string(t) + "|";
  // Empty elements and whitespace around tokens are skipped. At the end cursor becomes null, and a
  // further call on a null cursor returns null.
  EXPECT_EQ(tokens, "token1|Keep-Alive|upgrade|");
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(http::nextListToken(&cursor), nullptr);

  struct Case {
    const char* value;
    bool close;
    const char* error;
  } cases[] = {
      {"keep-alive,close", true, ""},
      {"Keep-Alive, CLOSE", true, ""},
      {"closed, enclose", false, ""},
      {"", false, ""},
      {"a,\r\n close", true, ""},
      {"a,\r\n\tclose", true, ""},
      {"close\r\n next", false, "CR in field must introduce LWS"},
      {"keep-alive; close", false, "sep/CTRL in token"},
      {"keep=alive", false, "sep/CTRL in token"},
      {"a\rb", false, "CR in field must introduce LWS"},
      {"a,\r\nb", false, "parse error: SP|HT must follow CRLF in LWS"},
  };
  for (const Case& c : cases) {
    std::string error;
    bool close = false;
    try {
      close = http::hasCloseToken(c.value);
    } catch (http::HttpParseException& e) {
      error = e.str();
    }
    EXPECT_EQ(error, c.error) << c.value;
    EXPECT_EQ(close, c.close) << c.value;
  }
}

TEST(HttpHeaderParser, SkipLws) {
  const char* text = " \t x";
  // Returns true when it skipped spaces or tabs and moves the pointer to the first other
  // character; with nothing to skip, or a null argument, it returns false.
  EXPECT_TRUE(http::skipLws(&text));
  EXPECT_STREQ(text, "x");
  EXPECT_FALSE(http::skipLws(&text));
  EXPECT_FALSE(http::skipLws(nullptr));
}

}  // namespace

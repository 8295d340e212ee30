/*
 * Maps HTTP status codes to reason phrases and builds the exception for a status. The phrases sit
 * in runs of consecutive codes, each run a Range made from one array, and statusText scans the
 * runs in order. HttpError uses it for its message and names its type after the code.
 */
#include <http/HttpStatus.h>

#include <plat/String.h>

namespace http {

namespace {

// A run of consecutive codes: texts[i] is the phrase of code first + i for each i below count, or
// null where that code has none.
struct Range {
  unsigned first;
  const char* const* texts;
  unsigned count;
};

constexpr const char* k100[] = {"Continue", "Switching Protocols"};
constexpr const char* k200[] = {
    "OK",         "Created",       "Accepted",       "Non-Authoritative Information",
    "No Content", "Reset Content", "Partial Content"};
// Index 6 is null, so 306 has no phrase and statusText gives "Unknown Error" for it.
constexpr const char* k300[] = {
    "Multiple Choices",  "Moved Permanently", "Found", "See Other",
    "Not Modified",      "Use Proxy",         nullptr, "Temporary Redirect",
    "Permanent Redirect"};
constexpr const char* k400[] = {"Bad Request",
                                "Unauthorized",
                                "Payment Required",
                                "Forbidden",
                                "Not Found",
                                "Method Not Allowed",
                                "Not Acceptable",
                                "Proxy Authentication Required",
                                "Request Timeout",
                                "Conflict",
                                "Gone",
                                "Length Required",
                                "Precondition Failed",
                                "Request Entity Too Large",
                                "Request-URI Too Long",
                                "Unsupported Media Type",
                                "Requested Range Not Satisfiable",
                                "Expectation Failed"};
// Covers 428 to 431, with 430 empty. Codes 418 to 427 lie past k400's 18 entries and before this
// run, so they have no phrase.
constexpr const char* k428[] = {"Precondition Required", "Too Many Requests", nullptr,
                                "Request Header Fields Too Large"};
constexpr const char* k500[] = {"Internal Server Error", "Not Implemented",
                                "Bad Gateway",           "Service Unavailable",
                                "Gateway Timeout",       "HTTP Version Not Supported"};

// Takes count from the array's length, so a run's count always matches its list.
template <unsigned N>
constexpr Range range(unsigned first, const char* const (&texts)[N]) {
  return {first, texts, N};
}

constexpr Range kRanges[] = {range(100, k100), range(200, k200), range(300, k300),
                             range(400, k400), range(428, k428), range(500, k500)};

}  // namespace

const char* statusText(unsigned code) {
  // For 404, the runs at 100, 200 and 300 fail the count test and the run at 400 gives texts[4],
  // "Not Found". The first test keeps code - r.first from being a wrapped unsigned difference.
  for (const Range& r : kRanges)
    if (code >= r.first && code - r.first < r.count && r.texts[code - r.first])
      return r.texts[code - r.first];
  return "Unknown Error";
}

HttpError::HttpError(unsigned status) : status(status) {
  plat::strAppendFmtN(messageBuf(), kMessageSize, "HTTP status %u (%s)", status,
                      statusText(status));
  char typeName[kTypeNameSize] = "";
  // The type name carries the code, "HttpStatus404" for 404, while the message reads "HTTP status
  // 404 (Not Found)".
  plat::strAppendFmtN(typeName, kTypeNameSize, "HttpStatus%u", status);
  setTypeName(typeName);
}

}  // namespace http

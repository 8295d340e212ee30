/*
 * Converts between endpoint texts (host, host:n or host::n, with IPv6 hosts in brackets) and a
 * host and port. A single colon gives an offset from basePort when below range, and a double colon
 * gives an absolute port. EndpointUri splits a URI into scheme, user, password, host, path, query
 * and fragment, and parseQuery splits a query into a name-value map. Percent decoding rejects
 * malformed and NUL escapes. Endpoint parsing throws EndpointInvalid, while URI and query parsing
 * throw plain plat::Exception tagged with the same type name.
 */
#include <io/Endpoint.h>
#include <io/IoTexts.h>

#include <plat/BaseParameters.h>
#include <plat/Translate.h>
#include <plat/utf8.h>

#include <strings.h>

#include <cstring>

namespace io {

namespace {

// Runs registerTranslations during static initialisation, before any error text here is
// translated.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

constexpr const char* kTypeName = "EndpointInvalid";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The terminating NUL also gives -1, so an escape cut off at the end of the text is caught.
  return -1;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the scheme that starts text and is followed by "://"; 0 when there is none.
int schemeLength(const char* text) {
  if (!isAlpha(*text)) return 0;
  const char* q = text + 1;
  while (isAlpha(*q) || isDigit(*q) || *q == '+' || *q == '-' || *q == '.')
    ++q;
  // Letters without a following "://" are no scheme, so "host:5900" gives 0.
  return std::strncmp(q, "://", 3) == 0 ? static_cast<int>(q - text) : 0;
}

void lowerAscii(char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

// The built text; empty rather than null.
plat::String take(plat::DString& out) {
  return out.empty() ? plat::String("") : out.takeString();
}

void appendEscaped(plat::DString& out, unsigned char c) {
  // Always two upper-case hex digits; a space becomes %20.
  out.appendFmt("%%%.2X", c);
}

// The URI and query parsers report errors as plain exceptions carrying the endpoint type name,
// so only handlers of plat::Exception see them.
[[noreturn]] void throwPlain(const char* key) {
  plat::Exception e(plat::translate(key));
  e.setTypeName(kTypeName);
  throw e;
}

plat::String decodeOrThrowPlain(const char* begin, const char* end, bool plusAsSpace,
                                const char* key) {
  plat::String part(begin, static_cast<int>(end - begin));
  try {
    return decodeEndpointPart(part.c_str(), plusAsSpace);
  } catch (const EndpointInvalid&) {
    // throwPlain never returns, so no return is needed after the catch.
    throwPlain(key);
  }
}

// A whole decimal number in [begin, end), saturating above 65535 so that overflow cannot wrap
// into the valid range.
bool parseDecimal(const char* begin, const char* end, int* out) {
  if (begin == end) return false;
  int value = 0;
  for (const char* p = begin; p < end; ++p) {
    if (!isDigit(*p)) return false;
    // Growth stops once value passes 65535, so "700000" ends at 70000, which callers reject as out
    // of range.
    if (value <= 65535) value = value * 10 + (*p - '0');
  }
  *out = value;
  return true;
}

}  // namespace

EndpointInvalid::EndpointInvalid(const char* key) noexcept : plat::Exception(plat::translate(key)) {
  setTypeName(kTypeName);
}

plat::String percentDecode(const char* text, bool plusAsSpace) {
  if (!text) return {};
  plat::DString out;
  // The decoded text is never longer than the input.
  out.reserve(plat::strLen(text));
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '%') {
      int hi = hexDigit(p[1]);
      // The second digit is read only when the first is valid, so a trailing '%' never reads past
      // the NUL.
      int lo = hi < 0 ? -1 : hexDigit(p[2]);
      // A NUL would end the text here and silently drop what follows it.
      if (lo < 0 || (hi | lo) == 0) throw plat::Exception("Bad percent encoding");
      char byte = static_cast<char>(hi << 4 | lo);
      out.append(&byte, 1);
      p += 2;
      continue;
    }
    if (c == '+' && plusAsSpace) c = ' ';
    out.append(&c, 1);
  }
  return take(out);
}

plat::String percentEncode(const char* text, bool encodeHighBytes) {
  if (!text) return {};
  plat::DString out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Letters, digits and * - . _ pass unchanged; bytes from 0x80 pass unless encodeHighBytes.
    // Every other byte becomes %XX.
    bool keep = isAlpha(*p) || isDigit(*p) || c == '*' || c == '-' || c == '.' || c == '_' ||
                (c >= 0x80 && !encodeHighBytes);
    if (keep) {
      out.append(p, 1);
    } else {
      appendEscaped(out, c);
    }
  }
  return take(out);
}

plat::String uriEscape(const char* text) {
  if (!text) return {};
  plat::DString out;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Escapes control bytes, DEL and the listed delimiters; every other byte, including those from
    // 0x80, is copied.
    if (c < 0x20 || c == 0x7f || std::strchr("\"#%/:<>?@[\\]^`{|}", c)) {
      appendEscaped(out, c);
    } else {
      out.append(p, 1);
    }
  }
  return take(out);
}

plat::DString productUri(const char* path) {
  plat::DString uri(plat::params::productUri.getValue());
  uri.append(path);
  return uri;
}

plat::String bracketHost(const char* host) {
  // Only an unbracketed host containing a colon is wrapped: "::1" becomes "[::1]", while "host"
  // and "[::1]" stay as given.
  if (host && host[0] != '[' && std::strchr(host, ':'))
    return plat::DString("[%s]", host).takeString();
  return plat::String(host);
}

plat::String unbracketHost(const char* host) {
  if (host && host[0] == '[') {
    int len = plat::strLen(host);
    // "[" alone or a missing closing bracket is invalid; "[]" gives an empty host.
    if (len < 2 || host[len - 1] != ']') throw EndpointInvalid("io_error_endpoint_bracket");
    return plat::String(host + 1, len - 2);
  }
  return plat::String(host);
}

plat::String formatEndpoint(const char* host, int port, int basePort, int range) {
  plat::DString text(bracketHost(host ? host : "").c_str());
  // With basePort 5900 and range 100, port 5900 gives "host", 5901 gives "host:1" and 6000 gives
  // "host::6000". With range 0, any port other than the base is written whole after one colon.
  if (port == basePort) {
    // the base port is implied
  } else if (range == 0) {
    text.appendFmt(":%d", port);
  } else if (port >= basePort && port < basePort + range) {
    text.appendFmt(":%d", port - basePort);
  } else {
    text.appendFmt("::%d", port);
  }
  return take(text);
}

void parseEndpoint(const char* text, plat::String* hostOut, int* portOut, int basePort, int range) {
  *hostOut = plat::String();
  if (!text) text = "";
  const bool wantPort = portOut != nullptr;
  int port = basePort;
  const char* hostBegin = text;
  const char* hostEnd = text;

  if (!*text) {
    if (basePort < 0) throw EndpointInvalid("io_error_endpoint_empty");
    // An empty text means localhost at the base port, so it needs basePort >= 0.
    hostBegin = hostEnd = "localhost";
    hostEnd += std::strlen(hostEnd);
  } else {
    if (text[0] == '[') {
      const char* close = std::strchr(text, ']');
      if (!close) throw EndpointInvalid("io_error_endpoint_bracket");
      if (close == text + 1) throw EndpointInvalid("io_error_endpoint_empty");
      // The host keeps its brackets; anything after ']' other than ':' is rejected below.
      hostEnd = close + 1;
    } else {
      hostEnd = text + std::strcspn(text, ":");
    }

    const char* rest = hostEnd;
    if (*rest == ':') {
      const bool absolute = rest[1] == ':';
      const char* digits = rest + (absolute ? 2 : 1);
      const char* end = digits + std::strlen(digits);
      int number = 0;
      if (digits == end) {
        // A colon with no digits keeps the base port, which is allowed only when there is one.
        if (wantPort && basePort < 0) throw EndpointInvalid("io_error_endpoint_badport");
      } else if (parseDecimal(digits, end, &number)) {
        // A port given when the caller asked for none is an error.
        if (!wantPort) throw EndpointInvalid("io_error_endpoint_badport");
        if (absolute || basePort < 0) {
          port = number;
        } else {
          // Below range the number is an offset: with basePort 5900 and range 100, both "h:1" and
          // "h:5901" give 5901.
          port = number < range ? basePort + number : number;
        }
      } else {
        throw EndpointInvalid("io_error_endpoint_badport");
      }
    } else if (*rest) {
      throw EndpointInvalid("io_error_endpoint_general");
    } else if (wantPort && basePort < 0) {
      throw EndpointInvalid("io_error_endpoint_badport");
    }
  }

  if (wantPort) {
    // Saturated numbers from parseDecimal land above 65535 and fail here.
    if (port < 1 || port > 65535) throw EndpointInvalid("io_error_endpoint_badport");
    *portOut = port;
  }

  // An empty host, as in ":1", becomes localhost.
  if (hostBegin == hostEnd) {
    *hostOut = "localhost";
    return;
  }
  const bool bracketed = hostBegin[0] == '[';
  const char* innerBegin = bracketed ? hostBegin + 1 : hostBegin;
  const char* innerEnd = bracketed ? hostEnd - 1 : hostEnd;
  // Brackets may appear only as the outer pair, which stays in hostOut.
  for (const char* p = innerBegin; p < innerEnd; ++p) {
    if (*p == '[' || *p == ']') throw EndpointInvalid("io_error_endpoint_general");
  }
  *hostOut = plat::String(hostBegin, static_cast<int>(hostEnd - hostBegin));
}

plat::String normaliseEndpoint(const char* text, int basePort) {
  plat::String host;
  int port = 0;
  parseEndpoint(text, &host, &port, basePort, 0);
  // Range 0 means any number is absolute. Unbracketing and then formatting restores brackets only
  // where the host has a colon, so "h:5900" with basePort 5900 gives "h".
  return formatEndpoint(unbracketHost(host.c_str()).c_str(), port, basePort, 0);
}

plat::String decodeEndpointPart(const char* text, bool plusAsSpace) {
  plat::String decoded;
  try {
    decoded = percentDecode(text, plusAsSpace);
  } catch (const plat::Exception&) {
    throw EndpointInvalid("io_error_endpoint_badescape");
  }
  // Only a null text gives a null result.
  if (decoded.isNull()) return decoded;
  return plat::makeValidUtf8(decoded.c_str());
}

EndpointUri::EndpointUri(const char* text) {
  if (!text) return;
  const char* p = text;

  if (int n = schemeLength(p)) {
    scheme = plat::String(p, n);
    lowerAscii(scheme.data(), n);
    p += n + 3;
  }

  // Userinfo exists only when '@' comes before any of / ? # [ ].
  const char* stop = p + std::strcspn(p, "/?#[]@");
  if (*stop == '@') {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', stop - p));
    user = decodeOrThrowPlain(p, colon ? colon : stop, false, "io_error_endpoint_badescape");
    if (colon) {
      // A second colon in the userinfo is rejected.
      if (std::memchr(colon + 1, ':', stop - colon - 1)) throwPlain("io_error_endpoint_general");
      plat::String decoded =
          decodeOrThrowPlain(colon + 1, stop, false, "io_error_endpoint_badescape");
      password.assign(decoded.c_str());
      // The temporary decoded copy is zeroed once the password holds its text.
      plat::secureZero(decoded.data(), decoded.length());
    }
    p = stop + 1;
  }

  const char* search = p;
  if (*p == '[') {
    // For a bracketed host, delimiters are searched after ']', so colons inside it are ignored.
    // The host text still includes any ":port".
    search = std::strchr(p, ']');
    if (!search) throwPlain("io_error_endpoint_bracket");
  }
  const char* hostEnd = search + std::strcspn(search, "/?#");
  host = plat::String(p, static_cast<int>(hostEnd - p));
  p = hostEnd;
  path = "";
  if (*p == '/') {
    // Every leading slash is skipped, so "h//a/b" gives path "a/b".
    while (*p == '/')
      ++p;
    const char* pathEnd = p + std::strcspn(p, "?#");
    path = plat::String(p, static_cast<int>(pathEnd - p));
    p = pathEnd;
  }
  if (*p == '?') {
    const char* queryEnd = p + 1 + std::strcspn(p + 1, "#");
    query = plat::String(p + 1, static_cast<int>(queryEnd - p - 1));
    p = queryEnd;
  }
  if (*p == '#') fragment = plat::String(p + 1);
}

bool hasUrlScheme(const char* url, const char* scheme) {
  const int n = url ? schemeLength(url) : 0;
  // The scheme is compared without case and must be followed by "://".
  return n > 0 && n == static_cast<int>(std::strlen(scheme)) && strncasecmp(url, scheme, n) == 0;
}

plat::String lowerUrlScheme(const char* url) {
  plat::String copy(url);
  // Only the scheme part is lowered; a URL without a scheme is copied unchanged.
  if (url) lowerAscii(copy.data(), schemeLength(url));
  return copy;
}

QueryMap parseQuery(const char* text, bool plusAsSpace) {
  QueryMap map;
  const char* p = text ? text : "";
  // An empty or null query is an error.
  if (!*p) throwPlain("io_error_endpoint_general");
  for (;;) {
    const char* end = p + std::strcspn(p, "&;");
    const char* eq = static_cast<const char*>(std::memchr(p, '=', end - p));
    // Every pair needs '=' and a non-empty name, so "a=1&b" and a trailing "a=1&" both throw. A
    // repeated name throws too.
    if (!eq || eq == p) throwPlain("io_error_endpoint_general");
    plat::String name = decodeOrThrowPlain(p, eq, plusAsSpace, "io_error_endpoint_general");
    plat::String value = decodeOrThrowPlain(eq + 1, end, plusAsSpace, "io_error_endpoint_general");
    if (!map.emplace(std::move(name), std::move(value)).second)
      throwPlain("io_error_endpoint_general");
    if (!*end) break;
    p = end + 1;
  }
  return map;
}

plat::String makeUriPath(const char* path, const char* query) {
  plat::DString uri;
  // Ensures one leading slash: path "x" with query "a=1" gives "/x?a=1", and a null path gives
  // "/".
  if (!path || path[0] != '/') uri.append("/");
  if (path) uri.append(path);
  if (query && *query) {
    uri.append("?");
    uri.append(query);
  }
  return uri.takeString();
}

}  // namespace io

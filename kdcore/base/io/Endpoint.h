// Endpoint texts and URIs: where a user's or a server's text becomes a place to connect to, and
// how socket endpoints are named in logs and descriptions.
//
// An endpoint is a host (name, IPv4 literal or bracketed IPv6 literal) with an optional port.
// With a base port and a range, "host:N" is the N-th port of the range when 0 <= N < range and
// the port N otherwise; "host::P" is always the port P. ":N" and "::P" name "localhost".

#pragma once

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/String.h>

#include <map>

namespace io {

// A bad endpoint text. The message is the translated text of the key.
class EndpointInvalid : public plat::Exception {
 public:
  explicit EndpointInvalid(const char* key) noexcept;
};

// Percent escapes: "%" must be followed by two hexadecimal digits other than "00" (else
// plat::Exception "Bad percent encoding": a NUL cannot be part of the text); with plusAsSpace a
// "+" becomes a blank. Null gives null.
plat::String percentDecode(const char* text, bool plusAsSpace);
// Keeps A-Z a-z 0-9 * - . _ (and bytes 0x80-0xFF unless encodeHighBytes); every other byte
// becomes %XX. Null gives null.
plat::String percentEncode(const char* text, bool encodeHighBytes);
// Escapes the control bytes and the characters that end or bracket a host (" # % / : < > ? @
// [ \ ] ^ ` { | }), for a free text inside a bracketed pseudo-host.
plat::String uriEscape(const char* text);
// The product's web address ("_ProductUri") followed by path.
plat::DString productUri(const char* path);

// "[host]" for an unbracketed host containing ':'; otherwise a copy (null stays null).
plat::String bracketHost(const char* host);
// Strips the brackets of "[host]"; an unmatched "[" is EndpointInvalid.
plat::String unbracketHost(const char* host);

// host, host:offset or host::port, as parseEndpoint reads it back with the same base and range.
// (-1, 0) always gives host:port, (-1, -1) always host::port.
plat::String formatEndpoint(const char* host, int port, int basePort, int range);
// Splits an endpoint text. hostOut receives the host as written (brackets kept) only when the
// whole text is valid; portOut, when given, the port (1-65535). basePort -1 demands an explicit
// port. Throws EndpointInvalid.
void parseEndpoint(const char* text, plat::String* hostOut, int* portOut, int basePort, int range);
// The host alone when the port is basePort, else host:port.
plat::String normaliseEndpoint(const char* text, int basePort);
// percentDecode with invalid UTF-8 replaced; a bad escape is EndpointInvalid.
plat::String decodeEndpointPart(const char* text, bool plusAsSpace);

// A URI split into its parts; absent parts are null. Only the user and the password are
// decoded. Parsing errors are plain plat::Exceptions of type "EndpointInvalid".
struct EndpointUri {
  EndpointUri() = default;
  explicit EndpointUri(const char* text);

  plat::String scheme;          // lower-cased
  plat::String user;            // decoded
  plat::String host;            // host and port as written, brackets kept
  plat::String path;            // without its leading slashes
  plat::String query;           // after "?"
  plat::String fragment;        // after "#"
  plat::SecureString password;  // decoded
};

// Whether url's scheme (the text before "://") is scheme, in any letter case. The one test of
// whether a URL is https: "HTTPS://h/" is as secure as "https://h/".
bool hasUrlScheme(const char* url, const char* scheme);
inline bool isHttpsUrl(const char* url) {
  return hasUrlScheme(url, "https");
}
// url with its scheme in lower case, the rest as written; a text without one is copied.
plat::String lowerUrlScheme(const char* url);

using QueryMap = std::map<plat::String, plat::String>;

// name=value pieces separated by "&" or ";", decoded; an empty piece, a piece without a name or
// "=", a repeated name and the empty text are plain plat::Exceptions of type "EndpointInvalid".
QueryMap parseQuery(const char* text, bool plusAsSpace);

// "/" path (no second slash), then "?" query when the query is not empty.
plat::String makeUriPath(const char* path, const char* query);

}  // namespace io

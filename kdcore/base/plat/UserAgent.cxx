/*
 * Splits a copy of the text into product, version and platform with successive tokenizer calls,
 * e.g. "Prod/1.2 (X11; Linux)" gives "Prod", "1.2" and "X11".
 */
#include <plat/UserAgent.h>

#include <memory>

#include <plat/String.h>

namespace plat {

namespace {

String piece(const char* token) {
  return token && *token ? String(token) : String();
}

}  // namespace

UserAgentParts parseUserAgent(const char* userAgent) {
  UserAgentParts parts;
  std::unique_ptr<char[]> copy(strDup(userAgent, -1));
  if (!copy) return parts;
  char* cursor = copy.get();
  parts.product = piece(strTokNext(&cursor, '/', false));
  parts.version = piece(strTokStr(&cursor, " (", false));
  parts.platform = piece(strTokNext(&cursor, ';', false));
  return parts;
}

}  // namespace plat

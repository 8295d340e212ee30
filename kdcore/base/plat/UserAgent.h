// The product, version and platform pieces of a user-agent text.

#pragma once

#include <plat/String.h>

namespace plat {

struct UserAgentParts {
  String product;   // up to the first '/'
  String version;   // then up to " ("
  String platform;  // then up to ';'
};

// A missing separator makes the rest the current piece and leaves the later ones null; an
// empty piece is null too.
UserAgentParts parseUserAgent(const char* userAgent);

}  // namespace plat

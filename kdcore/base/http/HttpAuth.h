// Basic credentials (RFC 7617) for "Authorization" and "Proxy-Authorization".

#pragma once

#include <plat/String.h>

namespace http {

// "Basic " and the standard Base64 of user ":" password; no copy of either outlives the call
// unwiped.
plat::SecureString basicAuthorization(const char* user, const char* password);

}  // namespace http

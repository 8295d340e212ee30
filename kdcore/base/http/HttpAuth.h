// Credentials for "Authorization" and "Proxy-Authorization": Basic (RFC 7617) and bearer.

#pragma once

#include <plat/String.h>

namespace http {

// "Basic " and the standard Base64 of user ":" password; no copy of either outlives the call
// unwiped.
plat::SecureString basicAuthorization(const char* user, const char* password);
// "Bearer " and the credentials as given, in a wiping string.
plat::SecureString bearerAuthorization(const char* credentials);

}  // namespace http

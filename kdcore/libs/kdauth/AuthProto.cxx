/*
 * Builds the two localized close-code-13 connection closes and gives the default bodies of the
 * close callbacks, which throw instead of closing.
 */
#include <kdauth/AuthProto.h>

#include <kdauth/Permissions.h>

#include <loc/Localize.h>

namespace kdauth {

namespace {

const char* translated(const char* key) {
  // Loads the catalogue that holds these keys before the lookup.
  registerTranslations();
  return loc::tr(key);
}

}  // namespace

AuthDenied::AuthDenied()
    : rfb::ConnClose(translated("kdauth_error_access_denied"), "AuthDenied", 13) {}

AuthError::AuthError() : rfb::ConnClose(translated("kdauth_error_auth_error"), "AuthError", 13) {}

void SAuthProtoCallback::authCloseEx(const plat::Exception&) {
  throw plat::Exception("authCloseEx not implemented");
}

void SConn::authClose(const rfb::ConnClose&) {
  throw plat::Exception("authClose not implemented");
}

void SConn::authCloseEx(const plat::Exception&) {
  throw plat::Exception("authCloseEx not implemented");
}

}  // namespace kdauth

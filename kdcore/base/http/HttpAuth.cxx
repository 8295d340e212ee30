#include <http/HttpAuth.h>

#include <plat/DString.h>
#include <rdr/OutStream.h>

namespace http {

plat::SecureString basicAuthorization(const char* user, const char* password) {
  plat::DString joined;
  joined.appendFmt("%s:%s", user ? user : "", password ? password : "");
  plat::String encoded = rdr::base64Encode(joined.c_str(), joined.length());
  plat::secureZero(joined.data(), joined.length());
  plat::DString value;
  value.appendFmt("Basic %s", encoded.c_str());
  plat::secureZero(encoded.data(), encoded.length());
  plat::SecureString result(value.c_str());
  plat::secureZero(value.data(), value.length());
  return result;
}

}  // namespace http

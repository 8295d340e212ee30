/*
 * Builds the connection-close exception, storing a null reason as an empty type name and giving
 * wrapped exceptions code 3.
 */
#include <rfb/ConnClose.h>

namespace rfb {

ConnClose::ConnClose(const char* message, const char* reason, int code)
    : plat::Exception(message ? message : ""), code(code), fullText_(message) {
  setTypeName(reason ? reason : "");
}

ConnClose::ConnClose(const plat::Exception& e) : plat::Exception(e.str()), code(3) {
  setTypeName(e.typeName());
}

}  // namespace rfb

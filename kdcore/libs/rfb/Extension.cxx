/*
 * The default start of an extension: an enabled one reports ready immediately.
 */
#include <rfb/Extension.h>

#include <rfb/Connection.h>

namespace rfb {

void Extension::init(Connection* conn, bool enabled) {
  if (enabled) conn->extensionReady(this);
}

}  // namespace rfb

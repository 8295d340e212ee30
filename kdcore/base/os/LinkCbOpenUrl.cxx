/*
 * A single shared static instance passes each markup link on to openUrl.
 */
#include <os/LinkCbOpenUrl.h>
#include <os/openUrl.h>

namespace os {

LinkCbOpenUrl& LinkCbOpenUrl::instance() {
  static LinkCbOpenUrl callback;
  return callback;
}

void LinkCbOpenUrl::openLink(const char* url) {
  openUrl(url);
}

}  // namespace os

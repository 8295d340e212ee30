// The shared link callback of markup texts: opens web links in the user's browser.

#pragma once

#include <plat/Markup.h>

namespace os {

class LinkCbOpenUrl : public plat::Markup::LinkCallback {
 public:
  static LinkCbOpenUrl& instance();
  void openLink(const char* url) override;
};

}  // namespace os

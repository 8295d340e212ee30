// A connection that answers with other names than the one it wraps: a proxy tunnel names its
// destination, not the proxy it runs through.

#pragma once

#include <io/IoWrapper.h>
#include <plat/String.h>

namespace io {

class NamedIo : public IoWrapper {
 public:
  explicit NamedIo(Io* inner) : IoWrapper(inner, nullptr) {}

  // Unset (null) names fall back to the inner connection's.
  plat::String peerName, peerAddress, description, peerEndpoint;

  const char* getDescription() override {
    return description.c_str() ? description.c_str() : inner->getDescription();
  }
  const char* getPeerName() override {
    return peerName.c_str() ? peerName.c_str() : inner->getPeerName();
  }
  const char* getPeerEndpoint() override {
    return peerEndpoint.c_str() ? peerEndpoint.c_str() : getPeerName();
  }
  const char* getPeerAddress() override {
    return peerAddress.c_str() ? peerAddress.c_str() : inner->getPeerAddress();
  }
};

}  // namespace io

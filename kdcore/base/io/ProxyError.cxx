/*
 * Builds the proxy exception, with a fixed list of recognised error codes. The code is copied into
 * a fixed buffer and, together with the proxy name and a message (the code itself when it is
 * recognised, otherwise "invalid"), written into the text: proxy "p" with code "ConnectFailed" and
 * no message reads "Proxy error via p: ConnectFailed (ConnectFailed)".
 */
#include <io/ProxyError.h>

#include <cstring>

namespace io {

namespace {

constexpr const char* kCodes[] = {
    "BadConnection",          "ConnectionError",      "BadProtocol",   "AuthenticationUnsupported",
    "AuthenticationRequired", "AuthenticationFailed", "ConnectFailed", "ConnectDenied",
};

}  // namespace

bool ProxyError::isKnownCode(const char* code) {
  if (!code) return false;
  for (const char* known : kCodes)
    if (strcmp(code, known) == 0) return true;
  return false;
}

ProxyError::ProxyError(const char* code, const char* proxy, const char* message)
    : proxy(proxy ? proxy : "") {
  if (!code) code = "";
  // Codes longer than the buffer are cut at kCodeSize.
  plat::strCopy(code_, code, kCodeSize);
  if (!message) message = isKnownCode(code) ? code : "invalid";
  plat::strAppendFmtN(messageBuf(), kMessageSize, "Proxy error via %s: %s (%s)",
                      this->proxy.c_str(), message, code_);
  setTypeName("ProxyError");
}

ProxyError::ProxyError(const ProxyError& other) : plat::Exception(other), proxy(other.proxy) {
  // The code buffer is copied whole, since the base copy does not cover it.
  memcpy(code_, other.code_, kCodeSize);
}

ProxyError& ProxyError::operator=(const ProxyError& other) {
  plat::Exception::operator=(other);
  proxy = other.proxy;
  memcpy(code_, other.code_, kCodeSize);
  cause = nullptr;
  return *this;
}

}  // namespace io

// Answers of PAC scripts on any text: either refused with a plat::Exception or turned into one
// fixed answer, "direct://" or an http or socks proxy whose host and port read back.

#include "testing/ProxyAnswer.h"

#include <http/SystemProxySettings.h>
#include <io/Endpoint.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::ProxyAnswer answer;
  try {
    http::SystemProxySettings("h", 443).fromProxyResult(text.c_str(), {})->fetch(&answer);
  } catch (plat::Exception&) {
    return 0;
  }
  if (answer.reports != 1) std::abort();
  if (answer.url == "direct://") return 0;
  io::EndpointUri uri(answer.url.c_str());
  if (!uri.scheme.c_str() ||
      (strcmp(uri.scheme.c_str(), "http") != 0 && strcmp(uri.scheme.c_str(), "socks") != 0))
    std::abort();
  if (uri.user.c_str() || !uri.password.isNull()) std::abort();
  plat::String host;
  int port = 0;
  io::parseEndpoint(uri.host.c_str(), &host, &port, -1, 0);  // throws (aborts) when unreadable
  return 0;
}

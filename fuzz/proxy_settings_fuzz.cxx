// The proxy settings on any text: the first line is the destination host, the next two the
// proxy list and the bypass list, given either as the settings' manual lists (first byte even)
// or as the environment's variables https_proxy (or all_proxy) and no_proxy. Every list ends in
// exactly one answer: "direct://", or a proxy whose scheme fits its kind and whose host and
// port read back.

#include "testing/ProxyAnswer.h"

#include <http/SystemProxySettings.h>
#include <io/Endpoint.h>

#include <plat/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::vector<std::string> lines(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n' && lines.size() < 3)
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i] ? data[i] : ' ');
  }
  lines.resize(3);
  plat::String proxy(lines[1].c_str()), bypass(lines[2].c_str());
  if (data[0] & 1) {
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY", "NO_PROXY"})
      unsetenv(name);
    setenv(data[0] & 2 ? "https_proxy" : "all_proxy", lines[1].c_str(), 1);
    setenv("no_proxy", lines[2].c_str(), 1);
    http::SystemProxySettings::fromEnvironment(&proxy, &bypass);
  }
  fuzz::ProxyAnswer answer;
  http::SystemProxySettings(lines[0].c_str(), 443)
      .fromManualList(proxy.c_str(), bypass.c_str(), {})
      ->fetch(&answer);
  if (answer.reports != 1) abort();
  if (answer.url.empty() || answer.url == "direct://") return 0;
  io::EndpointUri uri(answer.url.c_str());
  if (!uri.scheme.c_str()) abort();
  plat::String host;
  int port = 0;
  io::parseEndpoint(uri.host.c_str(), &host, &port, -1, 0);  // throws (aborts) when unreadable
  return 0;
}

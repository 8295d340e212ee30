// A certificate's names against the host that was dialled, as the TLS client judges a server:
// the first input line is the peer name, each further line a name of the certificate whose first
// byte gives its kind (D: DNS, I: address, C: the common name, else another kind). A match must
// be one the rules allow: a pattern without a wildcard equals the host, and "*" stands for
// exactly one non-empty first label.

#include <ssl/SslVerifier.h>

#include <io/Endpoint.h>
#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void checkPattern(const char* host, const char* pattern) {
  if (!ssl::matchHostPattern(host, pattern)) return;
  const char* star = strchr(pattern, '*');
  if (!star) {
    if (strcmp(host, pattern) != 0) abort();
    return;
  }
  const char* dot = strchr(host, '.');
  if (star != pattern || pattern[1] != '.' || !dot || dot == host || strcmp(dot, pattern + 1) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n')
      lines.emplace_back();
    else
      lines.back() += static_cast<char>(data[i] ? data[i] : ' ');
  }
  std::vector<ssl::AltName> names;
  std::string commonName;
  bool haveCommonName = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const char kind = lines[i][0];
    const std::string value = lines[i].substr(1);
    if (kind == 'C') {
      commonName = value;
      haveCommonName = true;
      continue;
    }
    names.push_back({kind == 'D'   ? ssl::AltName::kDns
                     : kind == 'I' ? ssl::AltName::kIp
                                   : ssl::AltName::kOther,
                     plat::String(value.c_str()), plat::String()});
    checkPattern(lines[0].c_str(), value.c_str());
  }
  plat::String host;
  int port = 0;
  try {
    io::parseEndpoint(lines[0].c_str(), &host, &port, 443, 0);
  } catch (const plat::Exception&) {
    return 0;
  }
  const plat::String bare = io::unbracketHost(host.c_str());
  ssl::matchHostname(bare.c_str(), names, haveCommonName ? commonName.c_str() : nullptr);
  return 0;
}

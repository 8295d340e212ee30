#include <hosted/HostedDiscovery.h>

#include <io/Endpoint.h>

#include <plat/DString.h>

#include <cstring>

namespace hosted {

namespace {

const char* const kDsyNoService = "DSYNoService";

}  // namespace

HostedDiscoveryException::HostedDiscoveryException(const char* errorId)
    : HostedException(kStageDiscovery,
                      strcmp(errorId, "HTTPNoContent") == 0 ? kDsyNoService : errorId,
                      strcmp(errorId, "HTTPNoContent") == 0 || strcmp(errorId, kDsyNoService) == 0
                          ? "Unable to find service"
                          : nullptr) {}

HostedDiscoveryException::HostedDiscoveryException(const plat::Exception& cause)
    : HostedException(HostedException::fromCause(kStageDiscovery, cause)) {
  if (strcmp(errorId(), "HTTPNoContent") == 0) *this = HostedDiscoveryException(kDsyNoService);
}

plat::String DiscoveryBlacklist::prefixOf(const char* uri) {
  io::EndpointUri parsed(uri);
  if (parsed.scheme.isNull() || parsed.host.isNull() || !*parsed.host.c_str())
    throw plat::Exception("Bad uri: \"%s\"", uri);
  return plat::strFormat("%s://%s/", parsed.scheme.c_str(), parsed.host.c_str());
}

void DiscoveryBlacklist::add(const char* uri, int64_t expiry) {
  prefixes_.insert(prefixOf(uri));
  expiry_ = expiry;
}

bool DiscoveryBlacklist::contains(const char* uri) const {
  try {
    return prefixes_.count(prefixOf(uri)) != 0;
  } catch (plat::Exception&) {
    return false;
  }
}

std::vector<plat::String> DiscoveryBlacklist::exclusions(const char* service, int64_t now) {
  std::vector<plat::String> result;
  if (expiry_ != 0 && !prefixes_.empty() && now >= expiry_) prefixes_.clear();
  for (const plat::String& prefix : prefixes_)
    result.push_back(plat::strFormat("%s%s", prefix.c_str(), service));
  if (result.empty()) prefixes_.clear();
  return result;
}

HostedDiscovery::~HostedDiscovery() = default;

}  // namespace hosted

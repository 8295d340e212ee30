/*
 * Checks a server chain that has already been verified cryptographically: the leaf's names against
 * the dialled host, and the key usages of the leaf and the intermediates. matchHostPattern
 * compares label by label with a restricted wildcard, and matchHostname chooses between IP and DNS
 * matching. The three verifier singletons hold no state. SslPublicHttpsVerifier runs the host
 * check before the usage check, so a leaf that fails both is reported as code 9.
 */
#include <ssl/SslVerifier.h>

#include <ssl/SslException.h>

#include <io/Endpoint.h>
#include <io/IpInfo.h>
#include <plat/Assertion.h>

#include <cstring>
#include <string>
#include <vector>

namespace ssl {

namespace {

// The serverAuth extended key usage OID that leaf and intermediates are checked for.
constexpr const char kServerAuth[] = "1.3.6.1.5.5.7.3.1";

// Splits at every dot and trims nothing, so "a..b" yields an empty middle label and "a." an empty
// last label. matchHostPattern relies on this to reject such patterns.
std::vector<std::string> labels(const char* text) {
  std::vector<std::string> out;
  std::string s = text;
  for (size_t start = 0;;) {
    const size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

const SslHostnameVerifier SslHostnameVerifier::instance;
const SslPublicUsageVerifier SslPublicUsageVerifier::instance;
const SslPublicHttpsVerifier SslPublicHttpsVerifier::instance;

bool matchHostPattern(const char* host, const char* pattern) {
  if (!host || !pattern || !*pattern) return false;
  const std::vector<std::string> want = labels(pattern);
  const std::vector<std::string> have = labels(host);
  // Example: the pattern "com" is rejected while "localhost" is allowed. "*.com" has two labels
  // with a wildcard first, so it is rejected and a wildcard never covers a whole top-level domain.
  if (want.size() == 1 && want[0] != "localhost") return false;
  if (want.size() == 2 && want[0] == "*") return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i].empty()) return false;
    if (want[i].find('*') != std::string::npos && (i > 0 || want[i] != "*")) return false;
  }
  if (have.size() != want.size()) return false;
  for (size_t i = 1; i < want.size(); ++i)
    if (want[i] != have[i]) return false;
  return want[0] == "*" ? !have[0].empty() : want[0] == have[0];
}

bool matchHostname(const char* host, const std::vector<AltName>& altNames, const char* commonName) {
  try {
    // A host that parses as a numeric address is compared only with iPAddress entries, in the text
    // form getHostText gives. It never falls through to DNS names or the common name.
    const io::IpInfo address = io::IpInfo::fromNumericText(host, 0);
    const char* text = address.getHostText();
    for (const AltName& name : altNames)
      if (name.kind == AltName::kIp && std::strcmp(name.value.c_str(), text) == 0) return true;
    return false;
  } catch (const plat::Exception&) {
    // Not a numeric address: a name.
  }
  bool anyDns = false;
  for (const AltName& name : altNames) {
    if (name.kind != AltName::kDns) continue;
    anyDns = true;
    if (matchHostPattern(host, name.value.c_str())) return true;
  }
  // The common name is consulted only when the leaf has no DNS names at all.
  if (anyDns) return false;
  return commonName && matchHostPattern(host, commonName);
}

void SslHostnameVerifier::verify(const CertChain& chain, const char* peerName) const {
  PLAT_ASSERT(chain.size() > 0);
  plat::String host;
  int port = 0;
  // The port is parsed and then discarded; only the host part is matched.
  io::parseEndpoint(peerName, &host, &port, 443, 0);
  const plat::String unbracketed = io::unbracketHost(host.c_str());
  const SslCertificate& leaf = *chain.front();
  const std::vector<plat::String> names = getAttributes(leaf.subjectAttributes, "2.5.4.3");
  // More than one common name counts as none, so such a leaf without DNS names never matches.
  const char* commonName = names.size() == 1 ? names[0].c_str() : nullptr;
  if (!matchHostname(unbracketed.c_str(), leaf.altNames, commonName))
    throw SslException(SslException::kHostMismatch);
}

void SslPublicUsageVerifier::verify(const CertChain& chain, const char* peerName) const {
  PLAT_ASSERT(chain.size() > 0);
  const SslCertificate& leaf = *chain.front();
  if (!leaf.hasExtKeyUsage(kServerAuth))
    throw SslException(SslException::kBadUsage, "missing serverAuth ext usage");
  // Tests the mask 0x5. A leaf without the key usage extension passes this check.
  if (leaf.hasKeyUsage && !(leaf.keyUsage & 0x5))
    throw SslException(SslException::kBadUsage, "missing digitalSignature/keyEncipherment usage");
  // Index 0 is the leaf and the last entry is skipped. An intermediate without an extended key
  // usage extension passes.
  for (size_t i = 1; i + 1 < chain.size(); ++i) {
    if (chain[i]->hasExtendedKeyUsage && !chain[i]->hasExtKeyUsage(kServerAuth))
      throw SslException(SslException::kBadUsage, "missing intermediate serverAuth ext usage");
  }
}

void SslPublicHttpsVerifier::verify(const CertChain& chain, const char* peerName) const {
  SslHostnameVerifier::instance.verify(chain, peerName);
  SslPublicUsageVerifier::instance.verify(chain, peerName);
}

}  // namespace ssl

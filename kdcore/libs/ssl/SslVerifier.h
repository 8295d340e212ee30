// Judges a server chain that has already been verified cryptographically, for the use at hand:
// does the leaf name the host that was dialled, and is the chain meant for a public TLS server.
// Rejections are SslException code 9 (host) or 6 (usage).

#pragma once

#include <ssl/SslCertificate.h>

namespace ssl {

class SslVerifier {
 public:
  // chain: leaf first. peerName: the peer as dialled (host, with an optional port).
  virtual void verify(const CertChain& chain, const char* peerName) const = 0;
  virtual ~SslVerifier() = default;
};

// The leaf must name the host.
class SslHostnameVerifier : public SslVerifier {
 public:
  void verify(const CertChain& chain, const char* peerName) const override;
  static const SslHostnameVerifier instance;
};

// Leaf and intermediates must be meant for TLS servers; the peer name is not used.
class SslPublicUsageVerifier : public SslVerifier {
 public:
  void verify(const CertChain& chain, const char* peerName) const override;
  static const SslPublicUsageVerifier instance;
};

// Both, the host name first: the default verifier of every TLS connection.
class SslPublicHttpsVerifier : public SslVerifier {
 public:
  void verify(const CertChain& chain, const char* peerName) const override;
  static const SslPublicHttpsVerifier instance;
};

// A numeric host matches only an iPAddress name with its address; a name host matches the DNS
// names, or the common name when there are none.
bool matchHostname(const char* host, const std::vector<AltName>& altNames, const char* commonName);
// Byte-wise label match; a pattern's first label may be exactly "*" (one non-empty label), and
// patterns of one label (except "localhost") or of "*" and one label match nothing.
bool matchHostPattern(const char* host, const char* pattern);

}  // namespace ssl

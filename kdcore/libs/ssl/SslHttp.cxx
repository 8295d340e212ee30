/*
 * Builds HTTP clients whose "https" connections go through SslConnector. The factory makes one
 * trust manager from the certificate lookup and shares it, together with one verifier, with every
 * connector it creates.
 */
#include <ssl/SslHttp.h>

#include <ssl/SslConnector.h>
#include <ssl/SslTrustManager.h>
#include <ssl/SslVerifier.h>

#include <http/native/NativeHttpClient.h>

namespace ssl {

SslConnFactory::SslConnFactory(std::unique_ptr<SslCertLookup> lookup, const SslVerifier* verifier)
    : trustManager(makeTrustManager(std::move(lookup))),
      verifier(verifier ? verifier : &SslPublicHttpsVerifier::instance) {}

SslConnFactory::~SslConnFactory() = default;

std::unique_ptr<io::IoConnector> SslConnFactory::makeConnector(
    std::unique_ptr<io::IoConnector> inner, const char* serverName) {
  // Each connector holds a raw pointer to the trust manager, so the factory must outlive its
  // connectors. No client credentials are offered.
  return std::make_unique<SslConnector>(std::move(inner), verifier, trustManager.get(), serverName,
                                        nullptr);
}

std::unique_ptr<http::NativeHttpClient> makeHttpClient(
    std::unique_ptr<http::SslConnectorFactory> factory) {
  return std::make_unique<http::NativeHttpClient>(std::move(factory));
}

std::unique_ptr<http::NativeHttpClient> makeHttpClient(std::unique_ptr<SslCertLookup> lookup) {
  // A null lookup is replaced by the system's trusted roots.
  if (!lookup) lookup = makeSystemCertLookup();
  return makeHttpClient(std::make_unique<SslConnFactory>(std::move(lookup)));
}

}  // namespace ssl

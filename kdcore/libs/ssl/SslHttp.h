// Where TLS meets HTTP: the TLS library's implementation of the HTTP client's factory of
// "https" connectors, and HTTP clients over it. A target of its own, so that TLS itself needs
// only the connections and the cryptography below it.

#pragma once

#include <http/SslConnectorFactory.h>
#include <io/IoConnector.h>

#include <memory>

namespace http {
class NativeHttpClient;
}  // namespace http

namespace ssl {

class SslCertLookup;
class SslTrustManager;
class SslVerifier;

class SslConnFactory : public http::SslConnectorFactory {
 public:
  // verifier null: SslPublicHttpsVerifier.
  explicit SslConnFactory(std::unique_ptr<SslCertLookup> lookup,
                          const SslVerifier* verifier = nullptr);
  ~SslConnFactory() override;

  std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                 const char* serverName) override;

 private:
  std::unique_ptr<SslTrustManager> trustManager;
  const SslVerifier* verifier;
};

std::unique_ptr<http::NativeHttpClient> makeHttpClient(
    std::unique_ptr<http::SslConnectorFactory> factory);
// Over the system's trusted roots when lookup is null.
std::unique_ptr<http::NativeHttpClient> makeHttpClient(std::unique_ptr<SslCertLookup> lookup);

}  // namespace ssl

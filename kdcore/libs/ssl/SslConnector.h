// The connector of TLS connections: it wraps the connector of the plain connection, runs the
// handshake and the verification of the server over it, and reports the SslIo only then.

#pragma once

#include <ssl/SslEngine.h>

#include <io/Io.h>
#include <io/IoConnector.h>

#include <memory>

namespace ssl {

class SslTrustManager;
class SslVerifier;

class SslConnector : public io::IoConnectorBase, private io::IoConnected, private io::IoHandler {
 public:
  // host: the server name (an endpoint text) or null for a numeric address.
  SslConnector(std::unique_ptr<io::IoConnector> inner, const SslVerifier* verifier,
               SslTrustManager* trustManager, const char* host,
               std::unique_ptr<SslCredentials> credentials);
  // Over a connection that is already up.
  SslConnector(io::Io* connected, const SslVerifier* verifier, SslTrustManager* trustManager,
               const char* host, std::unique_ptr<SslCredentials> credentials);
  ~SslConnector() override;

 protected:
  void startAttempt() override;
  void cancel() override;

 private:
  void connected(io::IoConnector* connector, io::Io* io) override;
  void connectFailed(io::IoConnector* connector, plat::Exception& error) override;
  void ioReadable(io::Io* io) override {}
  void ioWritable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;
  // Wraps io; false (failure reported) when that fails.
  bool wrap(io::Io* io);

  io::IoPtr ssl{nullptr, false, false};
  plat::String host;
  const SslVerifier* verifier;
  SslTrustManager* trustManager;
  std::unique_ptr<SslCredentials> credentials;
  std::unique_ptr<io::IoConnector> inner;
};

}  // namespace ssl

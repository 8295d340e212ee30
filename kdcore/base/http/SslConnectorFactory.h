// Wraps the connector of a plain connection in TLS: the HTTP client asks it for every "https"
// connection. Implemented by the TLS library and by the cloud client's own factory.

#pragma once

#include <io/IoConnector.h>

#include <memory>

namespace http {

class SslConnectorFactory {
 public:
  // A connector that makes the inner connector's connection and runs TLS over it. serverName
  // is the name to ask for and verify, "host::port" (io::formatEndpoint's absolute form), or
  // null when the host is a numeric address; the result reports only after the handshake and
  // verification succeeded.
  virtual std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                         const char* serverName) = 0;
  virtual ~SslConnectorFactory() = default;
};

}  // namespace http

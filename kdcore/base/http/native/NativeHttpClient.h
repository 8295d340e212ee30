// The native HTTP client: turns a method and a URL into a NativeHttpRequest and hands each
// request the connection it runs on. A client with a TLS factory serves only "https", one
// without only "http". Owner thread only.

#pragma once

#include <http/HttpClient.h>
#include <http/SslConnectorFactory.h>
#include <io/IoPool.h>

#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace io {
class Io;
class IoConnector;
}  // namespace io

namespace http {

class NativeHttpRequest;

class NativeHttpClient : public HttpClient, private io::IoPool::Factory {
 public:
  explicit NativeHttpClient(std::unique_ptr<SslConnectorFactory> sslFactory);
  ~NativeHttpClient() override;

  std::unique_ptr<HttpRequest> createRequest(const char* method, const char* url) override;
  SslConnectorFactory* getSslFactory() override { return sslFactory.get(); }
  void closeIdleConnections() override;

  // A connector for a new connection to the origin ("scheme://host[:port]"), or null when the
  // origin cannot be served.
  std::unique_ptr<io::IoConnector> makeConnector(const char* origin);

  // The requests' side of the kept-alive connections. A connection goes back with
  // putConnection after a complete exchange; discardConnection forgets one that its request
  // shuts down itself.
  std::unique_ptr<io::IoConnector> getPoolConnector(const char* origin, int waitMs);
  // When the connector began a new connection (monotonic), -1 when it reused one.
  int64_t newConnectionTime(io::IoConnector* connector);
  void putConnection(const char* origin, io::Io* io);
  void discardConnection(io::Io* io, const char* reason);

  // Called by a request at its successful end.
  void recordHar(NativeHttpRequest* request);

  int64_t getCreatedTime() const { return createdTime; }

 protected:
  // The TCP-level connector to host and port, following the proxy settings.
  virtual std::unique_ptr<io::IoConnector> makeTcpConnector(const char* host, int port);

 private:
  static constexpr int kMaxIdle = 2;
  static constexpr int kIdleMs = 60000;

  std::unique_ptr<io::IoConnector> createConnector(const char* destination) override;

  const bool plainHttpAllowed;
  std::unique_ptr<SslConnectorFactory> sslFactory;
  io::IoPool pool{this, kMaxIdle, kIdleMs};
  const int64_t createdTime;
  plat::String harPageId;
};

}  // namespace http

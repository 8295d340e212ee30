// The HTTP client: makes requests and owns the connections they share.

#pragma once

#include <memory>

namespace http {

class HttpRequest;
class SslConnectorFactory;

class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  virtual ~HttpClient() = default;

  // A request for method and url ("http" or "https"); the caller destroys every request before
  // the client. A fragment or an invalid host is a plat::Exception.
  virtual std::unique_ptr<HttpRequest> createRequest(const char* method, const char* url) = 0;
  virtual SslConnectorFactory* getSslFactory() { return nullptr; }
  // Shuts down every idle kept-alive connection; those in use are left alone.
  virtual void closeIdleConnections() {}
};

}  // namespace http

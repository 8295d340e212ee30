// One cloud REST call: an HTTPS request with the client's identity headers, optional
// credentials, a BED or JSON body, a time-out, optional logging of the exchange, and one
// callback with the outcome. The request context holds the HTTP client that every request of one
// cloud client shares, over a TLS factory that trusts only the cloud configuration's anchors and
// presents its client certificate. All of it belongs to the thread of the event loop.

#pragma once

#include <hosted/HostedClientConfig.h>

#include <http/HttpRequest.h>
#include <http/SslConnectorFactory.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>
#include <optional>

namespace http {
class HttpClient;
}

namespace hosted {

class BootstrapClient;
class HostedFormatCallback;
class HostedRequest;

extern const char* const kBusinessOperationIdHeader;  // "Kandrel-Business-Operation-ID"
extern const char* const kApiActionIdHeader;          // "Kandrel-API-Action-ID"
extern const char* const kServiceApiVersion;          // "1.6"

class HostedRequestCallback {
 public:
  virtual ~HostedRequestCallback() = default;
  // The status was accepted. contentType may be null.
  virtual void requestComplete(HostedRequest* request, const plat::SharedArray<>& body,
                               const char* contentType) = 0;
  // The request failed below HTTP, or its status was refused (an http::HttpError).
  virtual void requestFailed(HostedRequest* request, const plat::Exception& error) = 0;
  virtual bool acceptStatus(HostedRequest* request, unsigned status) { return status == 200; }
};

// The TLS connectors of cloud requests: the cloud configuration's trust anchors, the public
// HTTPS verifier, and the client certificate when the configuration has one.
class HostedSslFactory : public http::SslConnectorFactory {
 public:
  explicit HostedSslFactory(const plat::SharedPtr<HostedClientConfig>& config) : config_(config) {}
  std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                 const char* serverName) override;

 private:
  plat::SharedPtr<HostedClientConfig> config_;
};

// Shared by all requests of one cloud client.
class HostedRequestContext {
 public:
  // formatCallback (not owned, may be null) formats bodies in the request log.
  HostedRequestContext(const plat::SharedPtr<HostedClientConfig>& config,
                       const HostedFormatCallback* formatCallback);
  ~HostedRequestContext();
  HostedRequestContext(const HostedRequestContext&) = delete;
  HostedRequestContext& operator=(const HostedRequestContext&) = delete;

  // The client of "https" requests, and the one of unauthenticated plain "http" requests (a
  // bootstrap server may be reached over http: its configurations carry their own signature).
  http::HttpClient& httpClient() { return *httpClient_; }
  http::HttpClient& plainHttpClient() { return *plainHttpClient_; }
  const HostedFormatCallback* formatCallback() const { return formatCallback_; }
  // The open bootstrap exchanges of this context's clients.
  BootstrapClient& bootstrapClient() { return *bootstrapClient_; }

 private:
  const HostedFormatCallback* formatCallback_;
  std::unique_ptr<http::HttpClient> httpClient_;
  std::unique_ptr<http::HttpClient> plainHttpClient_;
  // Released before the HTTP clients its exchanges use.
  std::unique_ptr<BootstrapClient> bootstrapClient_;
};

class HostedRequest : private http::HttpCallback, private plat::Timer::Callback {
 public:
  // Makes the request and its headers without starting it. An authenticated request must go to
  // an https URL; one that does not, or a URL the client cannot serve, fails when sent.
  HostedRequest(HostedRequestContext& context, const char* url, HostedRequestCallback* callback,
                const HostedClientConfig& config, bool authenticate, const char* method,
                const plat::MBuf<unsigned char>& body, const char* contentType);
  // Cancels the exchange; no callback follows.
  ~HostedRequest() override;
  HostedRequest(const HostedRequest&) = delete;
  HostedRequest& operator=(const HostedRequest&) = delete;

  void setHeader(const char* name, const char* value);
  // HTTP basic authentication.
  void setCredentials(const char* user, const char* password);
  // The connection is not kept alive afterwards.
  void setFlag();
  // The server may hold the request for ms before answering.
  void setLongPollTimeout(int ms);
  bool isSecure() const;
  // Logs the request (per _HostedRequestDump) and starts it.
  void send();
  // Milliseconds since the connection was made, or -1 before.
  int64_t elapsedSinceConnected() const;

  const char* url() const { return url_.c_str(); }
  int timeoutMs() const { return timeoutMs_; }
  // The underlying request; null when the URL could not be served.
  http::HttpRequest* httpRequest() const { return request_.get(); }

 private:
  bool isSuccessStatus(http::HttpRequest* request, unsigned status) override { return true; }
  void requestComplete(http::HttpRequest* request) override;
  void requestFailed(http::HttpRequest* request, plat::Exception* error) override;
  bool timerFired(plat::Timer* timer) override;
  void setTimeout(int ms);
  void setAuthorization(const HostedClientConfig& config);
  // The failure reported when sent instead of starting.
  void refuse(const plat::Exception& error);

  std::unique_ptr<http::HttpRequest> request_;
  const HostedFormatCallback* formatCallback_;
  HostedRequestCallback* callback_;
  plat::String url_;
  int timeoutMs_ = 0;
  std::optional<plat::Exception> refusal_;
  plat::Timer refusalTimer_{this};
};

// The form of a principal name used as a URL path element: unchanged when made only of ASCII
// letters and digits, else "_" and its URL-safe Base64 without padding.
plat::String encodePrincipal(const char* principal);

// The URL of one service call: the service URI, the API version, the path and the query.
class HostedUri {
 public:
  // serviceUri (not copied; may be null, then the text starts with "/1.6").
  HostedUri(const char* serviceUri, const char* firstPathElement);
  HostedUri(const HostedUri&) = delete;
  HostedUri& operator=(const HostedUri&) = delete;

  // Neither may be called after str.
  HostedUri& appendPath(const char* element);
  HostedUri& addQuery(const char* name, int value);
  // Built on the first call, then kept.
  const char* str();

 private:
  plat::String built_;
  const char* serviceUri_;
  plat::DString path_;
  plat::DString query_;
};

}  // namespace hosted

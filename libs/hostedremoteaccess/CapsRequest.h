// One call of a capabilities service: a method and a path below the service's base URL, with
// the address found through the bootstrap configuration, bearer or basic credentials from a
// provider, "Retry-After" waits, retries on another node of the service and secure redirects.
// The outcome reaches the callback exactly once, from a later turn of the loop; the callback
// may delete the request from inside it. Main thread only.

#pragma once

#include <hostedremoteaccess/CapsClient.h>

#include <hosted/HostedBootstrapInfo.h>
#include <hosted/HostedException.h>
#include <hosted/HostedRequest.h>

#include <http/HttpHeaderParser.h>

#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>

namespace hostedremoteaccess {

class CapsRequest;

extern const char* const kCapsObsolete;     // "CAPSObsolete"
extern const char* const kCapsBadRedirect;  // "CAPSBadRedirect"
extern const char* const kCapsNoCreds;      // "CAPSNoCreds"

// A failure of the capabilities client itself (stage "Application").
class CapsException : public hosted::HostedException {
 public:
  explicit CapsException(const char* errorId);
};

// The source of credentials for requests that need them; the texts stay the provider's.
class CapsCredProvider {
 public:
  // What the provider keeps of one request's outcome, deleted after the callback.
  class Outcome {
   public:
    virtual ~Outcome() = default;
  };

  explicit CapsCredProvider(CapsClient* client) : client(client) {}
  virtual ~CapsCredProvider() = default;
  virtual bool getToken(const char** token) { return false; }
  virtual bool canRefresh() { return false; }  // not asked by requests
  virtual bool getUserPassword(const char** user, const char** password) { return false; }
  virtual std::unique_ptr<Outcome> requestSucceeded(CapsRequest* request) { return nullptr; }
  virtual std::unique_ptr<Outcome> requestFailed(CapsRequest* request,
                                                 const hosted::HostedException& error) {
    return nullptr;
  }

  CapsClient* client;
};

class CapsRequestCallback {
 public:
  virtual ~CapsRequestCallback() = default;
  virtual void requestComplete(CapsRequest* request, plat::SharedArray<> body,
                               const char* contentType) = 0;
  // error is valid during the call only; the response stays readable on the request.
  virtual void requestFailed(CapsRequest* request, const hosted::HostedException& error) = 0;
  virtual bool acceptStatus(CapsRequest* request, int status) { return status == 200; }
  // A "Retry-After" wait of delayMs has begun.
  virtual void requestRetrying(int delayMs) {}
};

class CapsRequest : private hosted::HostedBootstrapInfoCallback,
                    private hosted::HostedRequestCallback,
                    private plat::Timer::Callback {
 public:
  using HeaderMap = http::HttpHeaderParser::HeaderMap;

  // The credentials given with setToken and setCredentials.
  class DummyCapsCredProvider : public CapsCredProvider {
   public:
    using CapsCredProvider::CapsCredProvider;
    bool getToken(const char** out) override;
    bool getUserPassword(const char** user, const char** password) override;

    plat::SecureString token;
    plat::String user;
    plat::SecureString password;
  };

  // A request that sends no credentials (unless setToken or setCredentials).
  CapsRequest(CapsClient* client, int service, const char* path, CapsRequestCallback* callback,
              const char* method = "GET",
              const plat::MBuf<unsigned char>& body = plat::MBuf<unsigned char>());
  // A request with the provider's credentials, for the provider's client.
  CapsRequest(CapsCredProvider* provider, int service, const char* path,
              CapsRequestCallback* callback, bool credentialsRequired, const char* method = "GET",
              const plat::MBuf<unsigned char>& body = plat::MBuf<unsigned char>());
  ~CapsRequest() override;
  CapsRequest(const CapsRequest&) = delete;
  CapsRequest& operator=(const CapsRequest&) = delete;

  // Before start, for a request made without a provider.
  void setToken(const char* token);
  void setCredentials(const char* user, const char* password);
  void start();
  // An exchange for base followed by path.
  void sendTo(const char* base, const char* path);

  // The final response.
  const HeaderMap& responseHeaders() const { return responseHeaders_; }
  int status() const { return status_; }
  const plat::SharedArray<>& responseBody() const { return responseBody_; }
  // A header of the final response, or null.
  const char* responseHeader(const char* name) const;
  plat::String nextLinkParameter(const char* name) const;
  int64_t responseDate() const;
  int64_t responseDateLessFudge() const;

  const char* path() const { return path_.c_str(); }
  const char* url() const { return url_.c_str(); }
  int attempts() const { return attempts_; }

 private:
  void init();
  void send(const char* url);
  bool followRedirect(const char* location);
  void retryOnNewNode(const hosted::HostedException& error);
  void finish(bool responded, const hosted::HostedException& error);

  void serviceUriFound(const char* uri) override;
  void serviceUriFailed(const hosted::HostedException& error) override;
  void requestComplete(hosted::HostedRequest* request, const plat::SharedArray<>& body,
                       const char* contentType) override;
  void requestFailed(hosted::HostedRequest* request, const plat::Exception& error) override;
  bool acceptStatus(hosted::HostedRequest* request, unsigned status) override { return true; }
  bool timerFired(plat::Timer* timer) override;

  CapsClient* client_;
  int service_;
  plat::String path_;
  plat::String method_;
  plat::MBuf<unsigned char> body_;
  CapsRequestCallback* callback_;
  CapsCredProvider* credPdr_ = nullptr;
  DummyCapsCredProvider dummyCredPdr_;
  bool credentialsRequired_ = false;
  hosted::HostedBootstrapInfo bootstrapInfo_;
  std::unique_ptr<hosted::HostedRequest> request_;
  plat::String baseUrl_;
  plat::String url_;
  plat::Timer retryTimer_{this};
  plat::Timer credentialsTimer_{this};
  bool credentialsUsed_ = false;
  int attempts_ = 0;
  int retryAfterCount_ = 0;
  int redirectCount_ = 0;
  HeaderMap responseHeaders_;
  int status_ = -1;
  plat::SharedArray<> responseBody_;
  int64_t clockOffset_ = 0;
};

}  // namespace hostedremoteaccess

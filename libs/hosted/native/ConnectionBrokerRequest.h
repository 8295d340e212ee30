// One call of the connection broker, the cloud service through which both ends of a cloud
// connection meet. The broker's address comes from discovery; network failures and the statuses
// 500 and 503 are retried against a freshly discovered address (the failing one taken out of use),
// and the broker's answers 204 (no offer) and 409 (the target has left) become error ids of their
// own. Main thread only.

#pragma once

#include <hosted/HostedDiscovery.h>
#include <hosted/HostedException.h>
#include <hosted/HostedRequest.h>

#include <plat/ConfigParameter.h>
#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace hosted {

extern const char* const kConnectionBrokerService;  // "connection-broker"

extern const char* const kErrCbNoOffer;               // "CBNoOffer"
extern const char* const kErrCbPrincipalHasLeft;      // "CBPrincipalHasLeft"
extern const char* const kErrCbPrincipalWaitTimeout;  // "CBPrincipalWaitTimeout"

// "_HostedConnectionBrokerMaxAttempts": the most times one broker request is sent.
extern plat::IntParameter hostedConnectionBrokerMaxAttempts;

// A failure at the connection broker (stage "Connection-Broker").
class HostedConnectionBrokerException : public HostedException {
 public:
  // One of the broker's own ids, with its detail text.
  explicit HostedConnectionBrokerException(const char* errorId) noexcept;
  // From a failed request: 204 becomes "CBNoOffer" and 409 "CBPrincipalHasLeft"; other HTTP
  // statuses keep their ids, failures below HTTP are "Network".
  explicit HostedConnectionBrokerException(const plat::Exception& cause) noexcept;
};

class ConnectionBrokerRequest;

class ConnectionBrokerRequestCallback {
 public:
  virtual ~ConnectionBrokerRequestCallback() = default;
  // Status 200. contentType may be null. The callee may delete the request.
  virtual void brokerRequestComplete(ConnectionBrokerRequest* request,
                                     const plat::SharedArray<>& body, const char* contentType) = 0;
  // Told once; the callee may delete the request.
  virtual void brokerRequestFailed(ConnectionBrokerRequest* request,
                                   const HostedException& error) = 0;
};

class ConnectionBrokerRequest : private HostedDiscoveryCallback, private HostedRequestCallback {
 public:
  // path is appended to the broker's address: "/1.6/..." as HostedUri(nullptr, ...) builds it.
  // The body (often holding secrets) is copied into a wiping buffer. The three cloud objects
  // and the callback must outlive the request.
  ConnectionBrokerRequest(const HostedClientConfig& clientConfig, HostedDiscovery& discovery,
                          HostedRequestContext& requestContext,
                          ConnectionBrokerRequestCallback* callback, const char* path,
                          const char* method, const plat::MBuf<unsigned char>& body);
  // Abandons the call without a callback.
  ~ConnectionBrokerRequest() override;
  ConnectionBrokerRequest(const ConnectionBrokerRequest&) = delete;
  ConnectionBrokerRequest& operator=(const ConnectionBrokerRequest&) = delete;

  // How long the broker may hold the request (a long poll); -1, the default, for none. Set
  // before start.
  void setServerWait(int ms) { serverWait_ = ms; }
  // Looks the broker up; the outcome comes later through the callback.
  void start();

  const char* path() const { return path_.c_str(); }
  const char* method() const { return method_.c_str(); }
  int sendCount() const { return sendCount_; }

 private:
  void serviceFound(const char* service, const char* uri, const BedMap& reply) override;
  void lookupFailed(const char* service, const HostedException& error) override;
  void requestComplete(HostedRequest* request, const plat::SharedArray<>& body,
                       const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;

  const HostedClientConfig& clientConfig_;
  HostedDiscovery& discovery_;
  HostedRequestContext& requestContext_;
  ConnectionBrokerRequestCallback* const callback_;
  const plat::String path_;
  const plat::String method_;
  plat::String serviceUri_;
  plat::SecretBytes body_;
  int32_t serverWait_ = -1;
  int32_t sendCount_ = 0;
  bool lookingUp_ = false;
  std::unique_ptr<HostedRequest> request_;
  HostedException lastError_{kStageNoError, nullptr};
};

}  // namespace hosted

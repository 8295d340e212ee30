// Fetching one bootstrap configuration from one bootstrap server URI. Requests for the same URI
// share one HTTP exchange through the request context's BootstrapClient; a signed configuration
// is remembered in the bootstrap cache, which answers a later request for that URI without the
// network. Everything runs on the loop of the thread that owns the client configuration.

#pragma once

#include <hosted/HostedException.h>
#include <hosted/HostedRequest.h>

#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>
#include <vector>

namespace hosted {

class BootstrapConfig;
class BootstrapRequest;
class HostedClientConfig;
class HostedRequestContext;

class BootstrapRequestCallback {
 public:
  virtual ~BootstrapRequestCallback() = default;
  virtual void bootstrapComplete(BootstrapRequest* request, const BootstrapConfig& config) = 0;
  virtual void bootstrapFailed(BootstrapRequest* request, const HostedException& error) = 0;
};

// One fetch, started on the next turn of the loop; answered at most once. Owned by the walk that
// made it; it must not outlive the request context's bootstrap client.
class BootstrapRequest : private plat::Timer::Callback {
 public:
  BootstrapRequest(HostedClientConfig* clientConfig, HostedRequestContext* requestContext,
                   BootstrapRequestCallback* callback, const char* url);
  ~BootstrapRequest() override;
  BootstrapRequest(const BootstrapRequest&) = delete;
  BootstrapRequest& operator=(const BootstrapRequest&) = delete;

  const char* url() const { return url_.c_str(); }
  // The answer came from the network, not from the cache.
  bool sentToNetwork() const { return sentToNetwork_; }
  BootstrapRequestCallback* callback() const { return callback_; }

 private:
  bool timerFired(plat::Timer* timer) override;

  HostedClientConfig* clientConfig_;
  HostedRequestContext* requestContext_;
  BootstrapRequestCallback* callback_;
  plat::String url_;
  plat::Timer startTimer_{this};
  bool sentToNetwork_ = false;
};

// The open bootstrap exchanges of one request context and the requests waiting on each.
class BootstrapClient : private HostedRequestCallback {
 public:
  BootstrapClient(HostedRequestContext* requestContext, HostedClientConfig* clientConfig);
  ~BootstrapClient() override;
  BootstrapClient(const BootstrapClient&) = delete;
  BootstrapClient& operator=(const BootstrapClient&) = delete;

  // add: joins or opens the exchange for url; otherwise withdraws request from every exchange.
  void send(const char* url, BootstrapRequest* request, bool add);

 private:
  struct Entry {
    std::unique_ptr<HostedRequest> request;
    std::vector<BootstrapRequest*> waiters;
  };

  void requestComplete(HostedRequest* request, const plat::SharedArray<>& body,
                       const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;
  // Takes the exchange's entry out of the list; its waiters wait for delivery in delivering_.
  std::unique_ptr<HostedRequest> takeEntry(HostedRequest* request);
  void deliver(const BootstrapConfig* config, const HostedException* error);

  HostedRequestContext* requestContext_;
  HostedClientConfig* clientConfig_;
  std::vector<Entry> requests_;
  // Waiters of the exchange being delivered, last added at the back; a request destroyed by an
  // earlier waiter's callback leaves it.
  std::vector<BootstrapRequest*> delivering_;
};

}  // namespace hosted

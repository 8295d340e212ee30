// Waiting, by long polls of the connection broker, until a target principal is reachable, and
// handing over its connectivity options. Main thread only.
//
// Below it, still: the cloud connectivity objects that the service bundle makes and hands to
// each cloud connection. Only their construction and what the bundle asks of them exist yet: a
// connector made here cannot reach a viewer.

#pragma once

#include <hosted/Bed.h>
#include <hosted/ConnectionBrokerRequest.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedOfferCallback.h>
#include <hosted/HostedRequest.h>
#include <hosted/OfferManager.h>

#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace hosted {

class HostedConnectivityCallback {
 public:
  virtual ~HostedConnectivityCallback() = default;
  // The target's options (maps). The callee may delete the HostedConnectivity in either.
  virtual void connectivityAvailable(const BedSeq& options) = 0;
  virtual void connectivityFailed(const HostedException& error) = 0;
};

class HostedConnectivity : private ConnectionBrokerRequestCallback, private plat::Timer::Callback {
 public:
  static constexpr int kMaxLimitMs = 3600000;
  static constexpr int kPollWaitSecs = 45;
  static constexpr int kPollMs = kPollWaitSecs * 1000;

  // limitMs (capped at one hour) bounds the wait: no poll starts after it.
  HostedConnectivity(const char* target, plat::SharedPtr<HostedClientConfig> clientConfig,
                     HostedConnectivityCallback* callback,
                     plat::SharedPtr<HostedRequestContext> requestContext,
                     plat::SharedPtr<HostedDiscovery> discovery, int limitMs);
  ~HostedConnectivity() override;
  HostedConnectivity(const HostedConnectivity&) = delete;
  HostedConnectivity& operator=(const HostedConnectivity&) = delete;

  void start();

  int limitMs() const { return limitMs_; }

 private:
  void poll();
  void brokerRequestComplete(ConnectionBrokerRequest* request, const plat::SharedArray<>& body,
                             const char* contentType) override;
  void brokerRequestFailed(ConnectionBrokerRequest* request, const HostedException& error) override;
  bool timerFired(plat::Timer* timer) override;

  const plat::String target_;
  plat::SharedPtr<HostedClientConfig> clientConfig_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  HostedConnectivityCallback* const callback_;
  const int limitMs_;
  std::unique_ptr<ConnectionBrokerRequest> request_;
  plat::Timer pollTimer_{this};
  plat::Timer limitTimer_{this};
};

// Told when a cloud connection is made.
class HostedConnectionListener {
 public:
  virtual ~HostedConnectionListener() = default;
};

// The connector of one cloud connection to a target principal.
class HostedIoConnector {
 public:
  HostedIoConnector(const char* targetPrincipal, const char* secondText,
                    plat::SharedPtr<HostedClientConfig> clientConfig,
                    HostedOfferCallback* offerCallback, HostedConnectionListener* listener,
                    plat::SharedPtr<HostedRequestContext> requestContext,
                    plat::SharedPtr<HostedDiscovery> discovery,
                    plat::SharedPtr<OfferManager> offerManager, int connectionTypes, int first,
                    int second)
      : targetPrincipal_(targetPrincipal),
        clientConfig_(std::move(clientConfig)),
        offerCallback_(offerCallback),
        requestContext_(std::move(requestContext)),
        discovery_(std::move(discovery)),
        offerManager_(std::move(offerManager)),
        connectionTypes_(connectionTypes) {}

  // The target's presence record, when one is known.
  void setPresence(plat::SharedPtr<BedSeq> presence) { presence_ = std::move(presence); }

  const char* targetPrincipal() const { return targetPrincipal_.c_str(); }
  HostedOfferCallback* offerCallback() const { return offerCallback_; }
  int connectionTypes() const { return connectionTypes_; }
  const plat::SharedPtr<BedSeq>& presence() const { return presence_; }

 private:
  plat::String targetPrincipal_;
  plat::SharedPtr<HostedClientConfig> clientConfig_;
  HostedOfferCallback* offerCallback_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  plat::SharedPtr<OfferManager> offerManager_;
  int connectionTypes_;
  plat::SharedPtr<BedSeq> presence_;
};

}  // namespace hosted

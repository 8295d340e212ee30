// Waiting, by long polls of the connection broker, until a target principal is reachable, and
// handing over its connectivity options. Main thread only.

#pragma once

#include <hosted/Bed.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedRequest.h>
#include <hosted/native/ConnectionBrokerRequest.h>

#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace hosted {

// What a target's connectivity options offer: peer to peer, the data relay, and the rendezvous
// URI that every offered road names. Throws BedException for a malformed option or for options
// that name different rendezvous URIs; options of other types are passed over.
struct ConnectivityOffer {
  bool peerToPeer = false;
  bool dataRelay = false;
  plat::String rendezvousUri;
};
ConnectivityOffer readConnectivityOptions(const BedSeq& options);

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

}  // namespace hosted

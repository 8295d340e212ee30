// The cloud objects one application shares: the client configuration, a request context,
// service discovery, the presences client and the offer manager; and the connectors for cloud
// connections made over them. Made once, on first need; main thread only.

#pragma once

#include <hosted/native/HostedConnectivity.h>
#include <hosted/native/HostedIoConnector.h>
#include <hosted/native/HostedPresences.h>

#include <plat/SharedPtr.h>

#include <memory>

namespace hosted {

class HostedServices {
 public:
  HostedServices(plat::SharedPtr<HostedClientConfig> clientConfig,
                 HostedOfferCallback* offerCallback, PresenceListener* presenceListener);
  ~HostedServices();
  HostedServices(const HostedServices&) = delete;
  HostedServices& operator=(const HostedServices&) = delete;

  // The connector for one cloud connection to targetPrincipal, with the target's connectivity
  // options when the presences know them. targetAddress and progress may be null;
  // connectivityWaitMs and transferBandwidth -1 for none.
  std::unique_ptr<HostedIoConnector> makeConnector(const char* targetPrincipal,
                                                   const char* targetAddress,
                                                   HostedIoConnector::ProgressCallback* progress,
                                                   int connectionTypes, int connectivityWaitMs,
                                                   int transferBandwidth);

  const plat::SharedPtr<HostedClientConfig>& clientConfig() const { return clientConfig_; }
  const plat::SharedPtr<HostedRequestContext>& requestContext() const { return requestContext_; }
  const plat::SharedPtr<HostedDiscovery>& discovery() const { return discovery_; }
  const plat::SharedPtr<OfferManager>& offerManager() const { return offerManager_; }

 private:
  plat::SharedPtr<HostedClientConfig> clientConfig_;
  HostedOfferCallback* offerCallback_;
  plat::SharedPtr<HostedRequestContext> requestContext_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  plat::SharedPtr<HostedPresences> presences_;
  plat::SharedPtr<OfferManager> offerManager_;
};

}  // namespace hosted

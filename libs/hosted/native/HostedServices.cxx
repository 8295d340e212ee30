/*
 * Builds the cloud objects one application shares and hands out connectors that share them. The
 * request context, discovery, presences client and offer manager all take the same client
 * configuration. The later ones take the context and discovery made before them, so the member
 * order in the header is also the order they must be built in.
 */
#include <hosted/native/HostedServices.h>

#include <hosted/HostedDiscovery.h>
#include <hosted/HostedFormatCallback.h>
#include <hosted/HostedRequest.h>
#include <hosted/native/NativeOfferManager.h>

namespace hosted {

HostedServices::HostedServices(plat::SharedPtr<HostedClientConfig> clientConfig,
                               HostedOfferCallback* offerCallback,
                               PresenceListener* presenceListener)
    : clientConfig_(std::move(clientConfig)),
      offerCallback_(offerCallback),
      requestContext_(new HostedRequestContext(clientConfig_, &BedFormatCallback::instance)),
      discovery_(new HostedDiscovery(clientConfig_, requestContext_)),
      presences_(new HostedPresences(clientConfig_, presenceListener, requestContext_, discovery_)),
      offerManager_(NativeOfferManager::create(clientConfig_, requestContext_, discovery_)) {}

HostedServices::~HostedServices() = default;

std::unique_ptr<HostedIoConnector> HostedServices::makeConnector(
    const char* targetPrincipal, const char* targetAddress,
    HostedIoConnector::ProgressCallback* progress, int connectionTypes, int connectivityWaitMs,
    int transferBandwidth) {
  auto connector = std::make_unique<HostedIoConnector>(
      targetPrincipal, targetAddress, clientConfig_, offerCallback_, progress, requestContext_,
      discovery_, offerManager_, connectionTypes, connectivityWaitMs, transferBandwidth);
  // Options exist only once a presences answer has given them for the target; a target that is not
  // monitored gets a connector without them.
  if (plat::SharedPtr<BedSeq> options = presences_->getConnectivityOptions(targetPrincipal))
    connector->applyConnectivityOptions(*options);
  return connector;
}

}  // namespace hosted

/*
 * Defines the cloud client's settings: request timeout (15 seconds), dump level (0) and portal
 * address (empty), integers bounded 0 to INT_MAX.
 */
#include <hosted/HostedParameters.h>

#include <climits>

namespace hosted {

plat::IntParameter hostedRequestTimeout(
    "HostedRequestTimeout", "The timeout for requests to Kandrel services (in seconds).", 15, true,
    nullptr, 0, INT_MAX);
plat::IntParameter hostedRequestDump("_HostedRequestDump", "", 0, false, nullptr, 0, INT_MAX);
plat::StringParameter portalUri("_PortalUri", "", "");

}  // namespace hosted

// Settings of the cloud services client.

#pragma once

#include <plat/ConfigParameter.h>

namespace hosted {

// HostedRequestTimeout: seconds allowed for each cloud request.
extern plat::IntParameter hostedRequestTimeout;
// _HostedRequestDump: 0 no request logging, 1 bodies, 2 headers and bodies.
extern plat::IntParameter hostedRequestDump;
// _PortalUri: the management portal's address, from the cloud configuration package.
extern plat::StringParameter portalUri;

}  // namespace hosted

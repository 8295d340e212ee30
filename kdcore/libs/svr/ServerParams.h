// The settings of the RFB server and its connections.

#pragma once

#include <plat/ConfigParameter.h>

namespace svr::params {

// Time limits of a connection, in seconds (0: none).
extern plat::IntParameter authTimeout;
extern plat::IntParameter idleTimeout;
extern plat::IntParameter connTimeout;
// Sharing between viewers.
extern plat::BoolParameter alwaysShared;
extern plat::BoolParameter neverShared;
extern plat::BoolParameter disconnectClients;
extern plat::IntParameter keepAliveInterval;
extern plat::IntParameter keepAliveResponseTimeout;
// Updates.
extern plat::BoolParameter compareFB;
// Milliseconds before the regions that a version-6 viewer's video lost are sent again.
extern plat::IntParameter flushLostRegionTimeout;
extern plat::BoolParameter earlyFburHack;
extern plat::BoolParameter debugUpdates;
// Input and client services.
extern plat::BoolParameter acceptKeyEvents;
extern plat::BoolParameter acceptPointerEvents;
extern plat::BoolParameter acceptCutText;
extern plat::BoolParameter sendCutText;
extern plat::EnumParameter serverPreferredEncoding;
extern plat::IntParameter localInputPriorityTime;

}  // namespace svr::params

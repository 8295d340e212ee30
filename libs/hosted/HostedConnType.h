// The kinds of cloud connection this host may use, as bits, and the setting that lists them.

#pragma once

#include <plat/ConfigParameter.h>

namespace hosted {

enum HostedConnType {
  kConnPeerToPeer = 1,
  kConnUdpRelay = 2,
  kConnTcpRelay = 4,
};

// "_CloudConnTypes": a comma list of "PeerToPeer", "UdpRelay" and "TcpRelay".
extern plat::StringParameter cloudConnTypes;

// The bits of a comma list; items are trimmed, an unknown one is logged and ignored.
int parseConnTypes(const char* text);

}  // namespace hosted

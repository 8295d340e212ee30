// The unicast addresses of the machine's network adapters, and the subset worth offering to a
// peer as host candidates.

#pragma once

#include <io/IpInfo.h>
#include <plat/String.h>

#include <vector>

namespace io {

// One address of one interface.
struct LinkInfo {
  // Flag values, independent of the system's own IFF_ numbering.
  static constexpr int kUp = 1;  // up and running (has carrier)
  static constexpr int kLoopback = 4;
  static constexpr int kMulticast = 0x10;

  char name[128] = {};  // NUL-terminated, cut at a whole UTF-8 sequence
  IpInfo address;       // AF_INET or AF_INET6
  int flags = 0;
  int mtu = 0;

  // Every AF_INET / AF_INET6 address, in the system's interface and address order. Throws
  // plat::SystemException (logged first) when the system cannot list them.
  static std::vector<LinkInfo> list();
};

// A list of addresses with the host name they belong to.
struct IpInfoList {
  std::vector<IpInfo> addresses;
  plat::String hostName;
};

// The addresses of interfaces that are up and not loopback, without IPv6 link-local ones; family
// 0 (both), AF_INET or AF_INET6. Named "localhost". No usable address gives an empty list.
IpInfoList getLocalAddresses(int family);

}  // namespace io

/*
 * Enumerates the host's network interfaces with getifaddrs and turns each IPv4 or IPv6 address
 * into a LinkInfo. Each entry carries the interface name, the address, up, loopback and multicast
 * flags, and an MTU asked of the system through one datagram socket opened for the whole listing.
 * LinkInfo::list logs a failure and then rethrows it. getLocalAddresses filters that list down to
 * the operational, non-loopback addresses of one family or of both.
 */
#include <io/LinkInfo.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace io {

namespace {

plat::LogSrc log("LinkInfo");

struct IfAddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// A failed socket() leaves fd at -1. That value is not closed here, and it makes interfaceMtu
// return 0 for every interface.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// 0 when the system does not say (no socket to ask through, or the interface is gone).
int interfaceMtu(int probe, const char* name) {
  if (probe < 0) return 0;
  ifreq req{};
  // The request is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays terminated
  // even when it is too long.
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(probe, SIOCGIFMTU, &req) != 0) return 0;
  return req.ifr_mtu < 0 ? INT_MAX : req.ifr_mtu;
}

std::vector<LinkInfo> listLinks() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) throw plat::SystemException("getifaddrs", errno);
  std::unique_ptr<ifaddrs, IfAddrsFree> all(raw);
  FdCloser probe{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};

  std::vector<LinkInfo> links;
  // An interface with several addresses yields one entry per address, so the same name can appear
  // more than once.
  for (const ifaddrs* a = all.get(); a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    LinkInfo& link = links.emplace_back();
    plat::strAppend(link.name, sizeof link.name, a->ifa_name);
    link.address = IpInfo(a->ifa_addr,
                          family == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6)));
    // An adapter without carrier keeps its address but is not operational.
    if ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING)) link.flags |= LinkInfo::kUp;
    if (a->ifa_flags & IFF_LOOPBACK) link.flags |= LinkInfo::kLoopback;
    if (a->ifa_flags & IFF_MULTICAST) link.flags |= LinkInfo::kMulticast;
    link.mtu = interfaceMtu(probe.fd, a->ifa_name);
  }
  return links;
}

}  // namespace

std::vector<LinkInfo> LinkInfo::list() {
  try {
    return listLinks();
  } catch (const plat::Exception& e) {
    log.error("%s", e.str());
    throw;
  }
}

// A family of 0 accepts both IPv4 and IPv6. The result keeps the order of LinkInfo::list.
IpInfoList getLocalAddresses(int family) {
  IpInfoList result;
  result.hostName = "localhost";
  for (LinkInfo& link : LinkInfo::list()) {
    if (!(link.flags & LinkInfo::kUp) || (link.flags & LinkInfo::kLoopback) ||
        link.address.length() == 0)
      continue;
    const int f = link.address.getFamily();
    if (family != 0 && family != f) continue;
    // IPv4 link-local addresses are kept: a peer on the same link can use them.
    if (f == AF_INET6 && link.address.isLinkLocal()) continue;
    result.addresses.push_back(std::move(link.address));
  }
  return result;
}

}  // namespace io

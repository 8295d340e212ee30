// The parts of IpInfo that ask the system's routing: which interface an address is reached
// through (a route lookup over rtnetlink) and that interface's MTU.

#include <io/IpInfo.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace io {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// The index of the interface the kernel's route to address leaves through.
int routeInterface(const IpInfo& address) {
  rdr::Span bytes = address.getBinaryAddress();
  int family = address.getFamily();
  // A dual-stack socket's IPv4 peer (::ffff:a.b.c.d) is routed as the IPv4 address it is.
  if (family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(bytes.data)) {
    bytes = rdr::Span{4, bytes.data + 12};
    family = AF_INET;
  }
  FdCloser nl{socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (nl.fd < 0) throw plat::SystemException("RTM_GETROUTE", errno);

  struct {
    nlmsghdr header;
    rtmsg route;
    alignas(NLMSG_ALIGNTO) uint8_t attributes[2 * RTA_SPACE(16)];
  } request{};
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = static_cast<unsigned char>(family);
  request.route.rtm_dst_len = static_cast<unsigned char>(bytes.length * 8);
  size_t length = NLMSG_LENGTH(sizeof(rtmsg));
  auto add = [&](unsigned short type, const void* data, size_t n) {
    rtattr* a = reinterpret_cast<rtattr*>(reinterpret_cast<uint8_t*>(&request) + length);
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
    std::memcpy(RTA_DATA(a), data, n);
    length += RTA_SPACE(n);
  };
  add(RTA_DST, bytes.data, static_cast<size_t>(bytes.length));
  // A scoped (link-local) address names its interface itself.
  if (family == AF_INET6) {
    const uint32_t scope = reinterpret_cast<const sockaddr_in6*>(address.sockAddr())->sin6_scope_id;
    if (scope) add(RTA_OIF, &scope, sizeof scope);
  }
  request.header.nlmsg_len = static_cast<uint32_t>(length);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.fd, &request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    throw plat::SystemException("RTM_GETROUTE", errno);

  alignas(nlmsghdr) uint8_t reply[4096];
  ssize_t n;
  while ((n = recv(nl.fd, reply, sizeof reply, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) throw plat::SystemException("RTM_GETROUTE", errno);
    // The length stays signed, as the netlink macros expect: a last message padded past the end
    // must leave it below zero, not wrap around. clang sees their comparison of it with a length.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#endif
  int left = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      throw plat::SystemException("RTM_GETROUTE", error->error ? -error->error : EINVAL);
    }
    if (h->nlmsg_type != RTM_NEWROUTE) continue;
    int attrLeft = static_cast<int>(RTM_PAYLOAD(h));
    for (rtattr* a = RTM_RTA(NLMSG_DATA(h)); RTA_OK(a, attrLeft); a = RTA_NEXT(a, attrLeft)) {
      if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
        uint32_t index;
        std::memcpy(&index, RTA_DATA(a), sizeof index);
        return static_cast<int>(index);
      }
    }
  }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  throw plat::SystemException("RTM_GETROUTE", ENETUNREACH);
}

}  // namespace

int IpInfo::getInterfaceMtu() const {
  const int index = routeInterface(*this);
  ifreq request{};
  if (!if_indextoname(static_cast<unsigned>(index), request.ifr_name))
    throw plat::SystemException("SIOCGIFMTU", errno);
  FdCloser probe{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (probe.fd < 0 || ioctl(probe.fd, SIOCGIFMTU, &request) != 0)
    throw plat::SystemException("SIOCGIFMTU", errno);
  return request.ifr_mtu;
}

}  // namespace io

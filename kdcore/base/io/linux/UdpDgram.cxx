#include <io/Endpoint.h>
#include <io/FdManager.h>
#include <io/SocketUtil.h>
#include <io/UdpDgram.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>
#include <rdr/PseudoRandomStream.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace io {

namespace {

plat::LogSrc udpLog("UdpDgram");
plat::LogSrc fdLog("FdDgram");

// The answer to an earlier datagram that reached a closed port reads as a refused connection.
int reportedError(int code) {
  return code == ECONNRESET ? ECONNREFUSED : code;
}

}  // namespace

// ---- packet information

rdr::Span PktInfo::address() const {
  PLAT_ASSERT(family_ == AF_INET || family_ == AF_INET6);
  if (family_ == AF_INET6) return rdr::Span{16, info_.v6.ipi6_addr.s6_addr};
  return rdr::Span{4, reinterpret_cast<const uint8_t*>(&info_.v4.ipi_addr)};
}

int PktInfo::interfaceIndex() const {
  if (family_ == AF_INET6) return static_cast<int>(info_.v6.ipi6_ifindex);
  return family_ == AF_INET ? info_.v4.ipi_ifindex : 0;
}

IpInfo IpInfo::fromPktInfo(const PktInfo& info, int port) {
  IpInfo result(info.address(), port);
  if (info.family() == AF_INET6 && result.isLinkLocal())
    reinterpret_cast<sockaddr_in6*>(result.sockAddr())->sin6_scope_id =
        static_cast<uint32_t>(info.interfaceIndex());
  return result;
}

void PktInfo::readFrom(const msghdr& msg) {
  family_ = 0;
  // Walked by offsets rather than CMSG_NXTHDR, so that no header or payload is read past the
  // control length whatever the lengths inside claim.
  const auto* control = static_cast<const uint8_t*>(msg.msg_control);
  const size_t total = control ? msg.msg_controllen : 0;
  size_t at = 0;
  while (total - at >= sizeof(cmsghdr)) {
    cmsghdr c;
    std::memcpy(&c, control + at, sizeof c);
    if (c.cmsg_len < sizeof(cmsghdr) || c.cmsg_len > total - at) return;
    const uint8_t* data = control + at + CMSG_LEN(0);
    if (c.cmsg_level == IPPROTO_IPV6 && c.cmsg_type == IPV6_PKTINFO &&
        c.cmsg_len == CMSG_LEN(sizeof(in6_pktinfo))) {
      family_ = AF_INET6;
      std::memcpy(&info_.v6, data, sizeof(in6_pktinfo));
      return;
    }
    if (c.cmsg_level == IPPROTO_IP && c.cmsg_type == IP_PKTINFO &&
        c.cmsg_len == CMSG_LEN(sizeof(in_pktinfo))) {
      family_ = AF_INET;
      std::memcpy(&info_.v4, data, sizeof(in_pktinfo));
      return;
    }
    const size_t step = CMSG_ALIGN(c.cmsg_len);
    if (step > total - at) return;
    at += step;
  }
}

void PktInfo::writeTo(msghdr& msg) const {
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  PLAT_ASSERT(c && family_ != 0);
  if (family_ == AF_INET6) {
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    std::memcpy(CMSG_DATA(c), &info_.v6, sizeof(in6_pktinfo));
    msg.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
  } else {
    // The address to send from travels as the specific destination; ipi_addr is ignored.
    in_pktinfo out{};
    out.ipi_ifindex = info_.v4.ipi_ifindex;
    out.ipi_spec_dst = info_.v4.ipi_addr;
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    std::memcpy(CMSG_DATA(c), &out, sizeof(in_pktinfo));
    msg.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
  }
}

void PktInfo::set(const IpInfo& local, int interfaceIndex) {
  info_ = {};
  const rdr::Span bytes = local.getBinaryAddress();
  family_ = local.getFamily();
  if (family_ == AF_INET6) {
    std::memcpy(info_.v6.ipi6_addr.s6_addr, bytes.data, 16);
    info_.v6.ipi6_ifindex = static_cast<unsigned>(interfaceIndex);
  } else {
    std::memcpy(&info_.v4.ipi_addr, bytes.data, 4);
    info_.v4.ipi_ifindex = interfaceIndex;
  }
}

void setPktInfoOption(int socket, int family, bool on) {
  const int value = on ? 1 : 0;
  if (family == AF_INET) {
    if (setsockopt(socket, IPPROTO_IP, IP_PKTINFO, &value, sizeof value) != 0)
      throw plat::SystemException("setsockopt(IP_PKTINFO)", errno);
  } else if (family == AF_INET6) {
    if (setsockopt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &value, sizeof value) != 0)
      throw plat::SystemException("setsockopt(IPV6_PKTINFO)", errno);
  }
}

bool getPktInfoOption(int socket, int family) {
  int value = 0;
  socklen_t length = sizeof value;
  if (family == AF_INET) {
    if (getsockopt(socket, IPPROTO_IP, IP_PKTINFO, &value, &length) != 0)
      throw plat::SystemException("getsockopt(IP_PKTINFO)", errno);
  } else if (family == AF_INET6) {
    if (getsockopt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, &value, &length) != 0)
      throw plat::SystemException("getsockopt(IPV6_PKTINFO)", errno);
  }
  return value != 0;
}

int pktInfoControlSize(int family) {
  if (family == AF_INET) return CMSG_SPACE(sizeof(in_pktinfo));
  if (family == AF_INET6) return CMSG_SPACE(sizeof(in6_pktinfo));
  return 0;
}

// ---- FdDgram

FdDgram::FdDgram(int socket, bool owns) : FdHandler(socket, owns) {
  os::setBlocking(socket, false);
}

FdDgram::~FdDgram() {
  if (handler_ && manager_) manager_->registerHandler(this, false);
}

void FdDgram::setHandler(DgramHandler* handler) {
  if (!handler && !handler_) return;
  handler_ = handler;
  if (!manager_) manager_ = FdManager::current();
  PLAT_ASSERT(manager_ && "fdMgr");
  if (handler) {
    if (!fdManager()) manager_->registerHandler(this, true);
    manager_->setEvents(this, FdEvents::Read);
  } else {
    manager_->registerHandler(this, false);
    manager_ = nullptr;
  }
}

void FdDgram::setPayloadEstimate(int n) {
  if (n > payloadEstimate_) payloadEstimate_ = n;
}

void FdDgram::fdReadable() {
  PLAT_ASSERT(handler_ && "handler");
  try {
    handler_->dgramReadable(this);
  } catch (const plat::Exception& e) {
    fdLog.info("Read error: %s", e.str());
  }
}

void FdDgram::fdManagerDestroyed() {
  handler_ = nullptr;
  manager_ = nullptr;
}

// ---- UdpDgram

UdpDgram::UdpDgram(const IpInfo& bindAddress)
    : UdpDgram(os::openBoundSocket(bindAddress, SOCK_DGRAM)) {}

UdpDgram::UdpDgram(int family, int port) : UdpDgram(IpInfo(port < 0 ? 0 : port, false, family)) {}

UdpDgram::UdpDgram(int socket) : FdDgram(socket, true), myInfo_(socket, true) {
  buffer_.resize(kFirstBuffer);
  const int family = myInfo_.getFamily();
  pktInfoEnabled_ = getPktInfoOption(socket, family);
  lossRate_ = plat::params::udpLossRate.getTyped();
  sizeLimit_ = plat::params::udpMtu.getTyped();
  if (lossRate_ > 0) random_ = std::make_unique<rdr::PseudoRandomStream>(42, true);
  mtuProbing_ = os::setMtuDiscovery(socket, family, true);
  if (pktInfoEnabled_) control_.resize(pktInfoControlSize(family));
  try {
    auto peer = std::make_unique<IpInfo>(socket, false);
    peerName_ = peer->getEndpointText();
    description_ = peer->describe("UDP");
    peer_ = std::move(peer);
  } catch (const plat::SystemException&) {
    // Not connected.
  }
}

UdpDgram::~UdpDgram() = default;

void UdpDgram::connect(const IpInfo& peer, const char* hostName) {
  checkDestination(peer);
  os::connectSocket(socket, peer, SOCK_DGRAM);
  peer_ = std::make_unique<IpInfo>(peer);
  peerName_ = hostName ? formatEndpoint(hostName, peer.getPort(), -1, -1) : plat::String();
  description_ = peer_->describe("UDP", hostName);
  applyBufferSizes();
}

void UdpDgram::applyBufferSizes() {
  auto text = [](const plat::Exception& e) {
    return std::string(e.typeName() && *e.typeName() ? "[" + std::string(e.typeName()) + "] "
                                                     : "") +
           e.str();
  };
  try {
    os::setReceiveBufferSize(socket, plat::params::udpRcvBuf.getTyped());
  } catch (const plat::Exception& e) {
    udpLog.error("Failed to set receive buffer: %s", text(e).c_str());
  }
  try {
    os::setSendBufferSize(socket, plat::params::udpSndBuf.getTyped());
  } catch (const plat::Exception& e) {
    udpLog.error("Failed to set send buffer: %s", text(e).c_str());
  }
}

void UdpDgram::setPktInfo(bool on) {
  const int family = myInfo_.getFamily();
  setPktInfoOption(socket, family, on);
  if (on)
    control_.resize(pktInfoControlSize(family));
  else
    control_.clear();
  pktInfoEnabled_ = on;
}

bool UdpDgram::lose() {
  return lossRate_ > 0 && static_cast<int>(random_->readUniform(100)) < lossRate_;
}

Packet UdpDgram::receiveFrom(IpInfo* from, PktInfo* pktInfoOut) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfoOut);
  for (;;) {
    sockaddr_storage sender;
    iovec iov{buffer_.buf, static_cast<size_t>(buffer_.size)};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control_.size ? control_.buf : nullptr;
    msg.msg_controllen = static_cast<size_t>(control_.size);
    // MSG_TRUNC returns the datagram's real length, so a datagram that exactly fills the
    // buffer is told apart from one that was cut.
    const ssize_t n = recvmsg(socket, &msg, MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Packet{};
      if (errno == EMSGSIZE) throw DgramFragException();
      throw plat::SystemException("recvfrom()", reportedError(errno));
    }
    if (lose() || n == 0) continue;
    if (msg.msg_flags & MSG_TRUNC) {
      // Cut: drop it and grow the buffer so that the next one of its size fits.
      udpLog.debug("discarding possibly truncated datagram of length %d", static_cast<int>(n));
      int size = buffer_.size;
      while (size < n && size < kMaxBuffer)
        size *= 2;
      if (size != buffer_.size) buffer_.resize(size);
      continue;
    }
    if (from) {
      from->resize(static_cast<int>(msg.msg_namelen));
      std::memcpy(from->sockAddr(), &sender, msg.msg_namelen);
    }
    if (pktInfoOut) pktInfoOut->readFrom(msg);
    return Packet{static_cast<int>(n), buffer_.buf};
  }
}

void UdpDgram::send(const PacketBufs& bufs) {
  if (!peer_) throw plat::Exception("send(): UDP socket not connected");
  sendPacket(bufs, nullptr, nullptr);
}

int UdpDgram::sendTo(const PacketBufs& bufs, const IpInfo& dest, const PktInfo* pktInfo) {
  if (peer_ && !dest.equals(*peer_))
    throw plat::Exception("send(): UDP socket connected to another peer");
  const bool wildcard = myInfo_.isAny();
  if (!wildcard && pktInfo && *pktInfo) {
    const rdr::Span mine = myInfo_.getBinaryAddress(), theirs = pktInfo->address();
    if (mine.length != theirs.length || std::memcmp(mine.data, theirs.data, mine.length) != 0)
      throw plat::Exception("send(): UDP socket bound to different address");
  }
  if (!peer_) checkDestination(dest);
  return sendPacket(bufs, peer_ ? nullptr : &dest, wildcard ? pktInfo : nullptr);
}

void UdpDgram::checkDestination(const IpInfo& address) {
  const rdr::Span bytes = address.getBinaryAddress();
  const bool multicast = (address.getFamily() == AF_INET6 && bytes.data[0] == 0xff) ||
                         (address.getFamily() == AF_INET && (bytes.data[0] & 0xf0) == 0xe0);
  if (multicast || (address.getFamily() != AF_INET && address.getFamily() != AF_INET6))
    throw plat::Exception(("Bad UDP address " + std::string(address.getEndpointText())).c_str());
  if (address.getPort() < 1024)
    throw plat::Exception(("Bad UDP port " + std::string(address.getEndpointText())).c_str());
}

int UdpDgram::sendPacket(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo) {
  int total = 0;
  for (int i = 0; i < bufs.count; i++)
    total += bufs.bufs[i].length;
  if (lose() || total > sizeLimit_) return total;
  int sent;
  while ((sent = sendRaw(bufs, dest, pktInfo)) < 0 && errno == EINTR) {
  }
  const char* verb = dest ? "sendto" : "send";
  const char* where = dest ? dest->getEndpointText() : peer_->getEndpointText();
  if (sent < 0) {
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS) throw DgramDropException();
    if (code == EMSGSIZE) throw DgramFragException();
    throw plat::SystemExceptionFmt("%s(%s)", reportedError(code), verb, where);
  }
  if (sent != total)
    throw plat::Exception((std::string(verb) + "(" + where + "): UDP packet truncated").c_str());
  return sent;
}

int UdpDgram::sendRaw(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfo);
  PLAT_ASSERT(!pktInfo || !*pktInfo || pktInfo->family() == myInfo_.getFamily());
  constexpr int kOnStack = 6;
  iovec stackIov[kOnStack];
  std::vector<iovec> heapIov;
  iovec* iov = stackIov;
  if (bufs.count > kOnStack) {
    heapIov.resize(static_cast<size_t>(bufs.count));
    iov = heapIov.data();
  }
  for (int i = 0; i < bufs.count; i++)
    iov[i] =
        iovec{const_cast<uint8_t*>(bufs.bufs[i].data), static_cast<size_t>(bufs.bufs[i].length)};
  msghdr msg{};
  if (dest) {
    msg.msg_name = const_cast<sockaddr*>(dest->sockAddr());
    msg.msg_namelen = static_cast<socklen_t>(dest->length());
  }
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(bufs.count);
  if (pktInfoEnabled_ && pktInfo && *pktInfo) {
    msg.msg_control = control_.buf;
    msg.msg_controllen = static_cast<size_t>(control_.size);
    pktInfo->writeTo(msg);
  }
  return static_cast<int>(sendmsg(socket, &msg, MSG_NOSIGNAL));
}

const char* UdpDgram::getPeerName() {
  if (!peer_) return nullptr;
  return peerName_.c_str() ? peerName_.c_str() : peer_->getEndpointText();
}

int UdpDgram::maxPayloadFor(const IpInfo* address) const {
  const bool v6 = myInfo_.getFamily() == AF_INET6;
  int mtu = address ? address->getInterfaceMtu() : -1;
  if (mtu < (v6 ? 64 : 44)) mtu = v6 ? 1280 : 1000;
  return mtu - (v6 ? 48 : 28);
}

}  // namespace io

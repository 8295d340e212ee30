/*
 * Linux datagram channels built on nonblocking sockets. FdDgram registers a socket with an
 * FdManager for a DgramHandler, brackets each readable notification, and queues the channel again
 * when datagrams wait in user space, since epoll would not report them. UdpDgram receives either
 * with one recvmsg per datagram, or with recvmmsg into a ReceiveRing, whose coalesced messages are
 * cut back into datagrams. It sends either one by one or through sendmmsg, where runs of
 * equal-size datagrams become a single segmentation-offload send. During an FdManager pass, sends
 * to the connected peer are held and then released together: at the end of the pass, before any
 * batch, on handler removal, on manager teardown and in the destructor. PktInfo reads and writes
 * the packet-information control records.
 */
#include <io/Endpoint.h>
#include <io/FdManager.h>
#include <io/SocketUtil.h>
#include <io/UdpDgram.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/LogSrc.h>
#include <rdr/PseudoRandomStream.h>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace io {

// The UdpDgram constructor reads this once and casts it straight to Offload, so a change only
// reaches sockets opened afterwards.
plat::IntParameter udpOffload("_UdpOffload",
                              "How UDP sockets hand datagrams to the system: 0 one call per "
                              "datagram, 1 several per call, 2 also segmentation and receive "
                              "offload where the system has them",
                              2, true, nullptr, 0, 2);

namespace {

plat::LogSrc udpLog("UdpDgram");
plat::LogSrc fdLog("FdDgram");

// The answer to an earlier datagram that reached a closed port reads as a refused connection.
int reportedError(int code) {
  return code == ECONNRESET ? ECONNREFUSED : code;
}

// Sums the lengths of all pieces of one datagram; a datagram with no pieces counts as 0.
int totalLength(const PacketBufs& bufs) {
  int total = 0;
  for (int i = 0; i < bufs.count; i++)
    total += bufs.bufs[i].length;
  return total;
}

// Control room for one message: packet information and a segment size.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int));
// The most one offload send may carry: an IPv4 datagram's payload limit, with room to spare.
constexpr int kMaxOffloadBytes = 65000;

// Whether the system knows a socket option: asked of the first socket, then remembered for the
// process. ENOPROTOOPT (or any other failure) means no.
class OptionProbe {
 public:
  template <typename Ask>
  bool check(Ask ask) {
    int known = known_.load(std::memory_order_relaxed);
    if (known < 0) {
      known = ask() ? 1 : 0;
      known_.store(known, std::memory_order_relaxed);
    }
    return known == 1;
  }

 private:
  // -1 until the first check has asked, then 0 for absent or 1 for present. Every later check
  // returns the stored answer without calling the system.
  std::atomic<int> known_{-1};
};

OptionProbe segmentationProbe;
OptionProbe coalescingProbe;

bool segmentationAvailable(int socket) {
  return segmentationProbe.check([&] {
    int size = 0;
    socklen_t length = sizeof size;
    // Reading UDP_SEGMENT only tests whether the option exists; the size that is read is
    // discarded.
    return getsockopt(socket, SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
  });
}

// Switches receive coalescing on; false where the system has none. Unlike the segmentation
// probe this is asked of every socket, since it is the socket's own setting.
bool enableCoalescing(int socket) {
  const int on = 1;
  bool first = false;
  // first is set only when the probe runs now, and then the probe's setsockopt has already
  // switched this socket on. For example, the first socket sets the option inside the probe. A
  // later socket finds known == 1 and sets the option itself below.
  const bool known = coalescingProbe.check([&] {
    first = true;
    return setsockopt(socket, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
  });
  if (!known || first) return known;
  return setsockopt(socket, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

// The size of the datagrams a coalesced message holds, or 0 when it is one datagram.
int coalescedSegment(const msghdr& msg) {
  // Returns the int of the first UDP_GRO record whose length holds one, and ignores every other
  // record.
  for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c;
       c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), const_cast<cmsghdr*>(c))) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO &&
        c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      int size;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      return size;
    }
  }
  return 0;
}

}  // namespace

// Datagrams taken from the socket in one call and handed out one by one.
struct UdpDgram::ReceiveRing {
  // Each iovec points at its own kMaxBuffer slot. This is done once; fillRing reuses the same
  // vectors on every call.
  ReceiveRing() {
    for (int i = 0; i < kReceiveSlots; i++)
      iov[i] = iovec{slot(i), static_cast<size_t>(kMaxBuffer)};
  }
  // Every slot takes the largest datagram or coalesced run there is; pages that no datagram
  // reaches are never touched, so the memory in use follows the traffic.
  uint8_t* slot(int i) { return data.get() + static_cast<size_t>(i) * kMaxBuffer; }

  // names, msgs, iov and control are parallel arrays, all indexed by slot.
  std::unique_ptr<uint8_t[]> data{new uint8_t[static_cast<size_t>(kReceiveSlots) * kMaxBuffer]};
  mmsghdr msgs[kReceiveSlots]{};
  iovec iov[kReceiveSlots]{};
  sockaddr_storage names[kReceiveSlots]{};
  // Aligned for cmsghdr so that the CMSG macros can read each slot's control area in place.
  alignas(cmsghdr) uint8_t control[kReceiveSlots][kControlSize]{};
  int count = 0;    // messages received
  int next = 0;     // the message being handed out
  int offset = 0;   // where its next datagram starts
  int segment = 0;  // the size of its datagrams
};

// Datagrams sent during a notification, kept until it ends.
struct UdpDgram::Held {
  // hold releases what is held before adding a datagram that would take bytes past this limit.
  static constexpr size_t kMaxBytes = 65536;
  // The payloads of the held datagrams lie back to back; lengths says where each one ends. pieces
  // and datagrams are rebuilt from these by releaseHeld.
  std::vector<uint8_t> bytes;
  std::vector<int> lengths;
  std::vector<Packet> pieces;
  std::vector<PacketBufs> datagrams;
};

// The messages of one send call, reused from call to call.
struct UdpDgram::SendBatch {
  struct Message {
    int first;    // its first datagram
    int count;    // its datagrams
    int segment;  // their size when several leave as one offload send, else 0
    int bytes;    // all of them
    size_t iov;   // its first piece
    bool closed;  // a shorter datagram ended the run
  };
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iov;
  std::vector<Message> messages;
  // Stored in whole cmsghdr units so the storage is aligned for headers, and rounded up so that
  // kSendMessages areas of kControlSize bytes each fit. controlOf(k) is the start of area k.
  std::vector<cmsghdr> control = std::vector<cmsghdr>(
      kSendMessages * ((kControlSize + sizeof(cmsghdr) - 1) / sizeof(cmsghdr)));

  uint8_t* controlOf(size_t message) {
    return reinterpret_cast<uint8_t*>(control.data()) + message * kControlSize;
  }
};

// ---- packet information

rdr::Span PktInfo::address() const {
  PLAT_ASSERT(family_ == AF_INET || family_ == AF_INET6);
  if (family_ == AF_INET6) return rdr::Span{16, info_.v6.ipi6_addr.s6_addr};
  return rdr::Span{4, reinterpret_cast<const uint8_t*>(&info_.v4.ipi_addr)};
}

// Returns 0 when no packet information was read.
int PktInfo::interfaceIndex() const {
  if (family_ == AF_INET6) return static_cast<int>(info_.v6.ipi6_ifindex);
  return family_ == AF_INET ? info_.v4.ipi_ifindex : 0;
}

// A link-local IPv6 address is only meaningful together with its interface, so the receiving
// interface's index becomes the scope id.
IpInfo IpInfo::fromPktInfo(const PktInfo& info, int port) {
  IpInfo result(info.address(), port);
  if (info.family() == AF_INET6 && result.isLinkLocal())
    reinterpret_cast<sockaddr_in6*>(result.sockAddr())->sin6_scope_id =
        static_cast<uint32_t>(info.interfaceIndex());
  return result;
}

void PktInfo::readFrom(const msghdr& msg) {
  // family_ stays 0 when the control data is empty, malformed or holds no packet-information
  // record. This is the state that reads as no information.
  family_ = 0;
  // Walked by offsets rather than CMSG_NXTHDR, so that no header or payload is read past the
  // control length whatever the lengths inside claim.
  const auto* control = static_cast<const uint8_t*>(msg.msg_control);
  const size_t total = control ? msg.msg_controllen : 0;
  size_t at = 0;
  while (total - at >= sizeof(cmsghdr)) {
    cmsghdr c;
    std::memcpy(&c, control + at, sizeof c);
    // A length shorter than a header, or one that reaches past the remaining bytes, ends the walk
    // with nothing found.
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
    // CMSG_ALIGN rounds the step up to alignment. A final record whose padding would pass the end
    // stops the walk instead of overflowing at.
    const size_t step = CMSG_ALIGN(c.cmsg_len);
    if (step > total - at) return;
    at += step;
  }
}

void PktInfo::writeTo(msghdr& msg) const {
  // Precondition: msg has a control buffer with room for the record, and packet information was
  // set. The first header is overwritten and msg_controllen is cut to this one record, which
  // sendWindow reads back to place its next record.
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

// Any family other than AF_INET6 is stored as IPv4.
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

// Other families are left unchanged without error. For IPv4, IP_PKTINFO is the option that turns
// on receiving.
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

// Families other than IPv4 and IPv6 report false without asking the socket.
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

// 0 for other families, which leaves the control buffer empty.
int pktInfoControlSize(int family) {
  if (family == AF_INET) return CMSG_SPACE(sizeof(in_pktinfo));
  if (family == AF_INET6) return CMSG_SPACE(sizeof(in6_pktinfo));
  return 0;
}

// ---- FdDgram

FdDgram::FdDgram(int socket, bool owns) : FdHandler(socket, owns) {
  // Nonblocking, so every receive loop ends at EAGAIN instead of waiting.
  os::setBlocking(socket, false);
}

FdDgram::~FdDgram() {
  // notifying_ points at the local flag of a running fdReadable. Setting it tells that call not to
  // touch this object once the handler returns.
  if (notifying_) *notifying_ = true;
  if (handler_ && manager_) manager_->registerHandler(this, false);
}

void FdDgram::setHandler(DgramHandler* handler) {
  // Clearing a handler that was never set does nothing. The manager is taken from the current
  // thread's FdManager on first use.
  if (!handler && !handler_) return;
  handler_ = handler;
  if (!manager_) manager_ = FdManager::current();
  PLAT_ASSERT(manager_ && "fdMgr");
  if (handler) {
    if (!fdManager()) manager_->registerHandler(this, true);
    manager_->setEvents(this, FdEvents::Read);
    // Datagrams already buffered raise no epoll event, so the channel is queued directly.
    if (hasBuffered()) manager_->queueReadable(this);
  } else {
    manager_->registerHandler(this, false);
    manager_ = nullptr;
  }
}

void FdDgram::setPayloadEstimate(int n) {
  // Only ever grows, keeping the largest estimate given.
  if (n > payloadEstimate_) payloadEstimate_ = n;
}

void FdDgram::fdReadable() {
  PLAT_ASSERT(handler_ && "handler");
  // Order matters: notificationStarts resets per-notification state before the handler reads. A
  // plat::Exception from the handler is only logged; any other exception leaves the notification
  // state set.
  bool gone = false;
  notifying_ = &gone;
  notificationStarts();
  try {
    handler_->dgramReadable(this);
  } catch (const plat::Exception& e) {
    fdLog.info("Read error: %s", e.str());
  }
  // The handler may have destroyed this channel.
  if (gone) return;
  notifying_ = nullptr;
  notificationEnded();
  // The socket may be empty while datagrams wait in the buffer: no epoll event would come.
  if (handler_ && manager_ && hasBuffered()) manager_->queueReadable(this);
}

void FdDgram::bufferedOutsideNotification() {
  // During a notification nothing is queued here; fdReadable queues once at its end.
  if (!notifying_ && handler_ && manager_) manager_->queueReadable(this);
}

void FdDgram::fdManagerDestroyed() {
  handler_ = nullptr;
  manager_ = nullptr;
}

// ---- UdpDgram

UdpDgram::UdpDgram(const IpInfo& bindAddress)
    : UdpDgram(os::openBoundSocket(bindAddress, SOCK_DGRAM)) {}

// A negative port becomes 0.
UdpDgram::UdpDgram(int family, int port) : UdpDgram(IpInfo(port < 0 ? 0 : port, false, family)) {}

UdpDgram::UdpDgram(int socket) : FdDgram(socket, true), myInfo_(socket, true) {
  offload_ = static_cast<Offload>(udpOffload.getTyped());
  // Only the one-by-one mode uses buffer_; batched receives go through ReceiveRing slots of
  // kMaxBuffer bytes.
  if (offload_ == kOneByOne) buffer_.resize(kFirstBuffer);
  // Offload is probed only in mode 2, so gso_ and gro_ stay false in the other modes.
  if (offload_ == kSegmentation) {
    gso_ = segmentationAvailable(socket);
    gro_ = enableCoalescing(socket);
  }
  const int family = myInfo_.getFamily();
  pktInfoEnabled_ = getPktInfoOption(socket, family);
  lossRate_ = plat::params::udpLossRate.getTyped();
  sizeLimit_ = plat::params::udpMtu.getTyped();
  // random_ exists only when lossRate_ is positive. lose() tests the rate first, so it never
  // reaches a null random_.
  if (lossRate_ > 0) random_ = std::make_unique<rdr::PseudoRandomStream>(42, true);
  mtuProbing_ = os::setMtuDiscovery(socket, family, true);
  if (pktInfoEnabled_) control_.resize(pktInfoControlSize(family));
  try {
    // Reading the peer address fails on an unconnected socket; peer_ then stays null, which every
    // send path checks.
    auto peer = std::make_unique<IpInfo>(socket, false);
    peerName_ = peer->getEndpointText();
    description_ = peer->describe("UDP");
    peer_ = std::move(peer);
  } catch (const plat::SystemException&) {
    // Not connected.
  }
}

UdpDgram::~UdpDgram() {
  // A handler that destroys its socket still gets out what it sent.
  releaseHeld();
}

void UdpDgram::connect(const IpInfo& peer, const char* hostName) {
  // The destination is checked before connecting, so a refused address leaves the socket as it
  // was.
  checkDestination(peer);
  os::connectSocket(socket, peer, SOCK_DGRAM);
  peer_ = std::make_unique<IpInfo>(peer);
  peerName_ = hostName ? formatEndpoint(hostName, peer.getPort(), -1, -1) : plat::String();
  description_ = peer_->describe("UDP", hostName);
  applyBufferSizes();
}

void UdpDgram::applyBufferSizes() {
  // Failures to set buffer sizes are logged, not thrown; the socket keeps the system's sizes.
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
  // The control buffer is sized for the family's record, or emptied so that receiveOne passes no
  // control buffer.
  if (on)
    control_.resize(pktInfoControlSize(family));
  else
    control_.clear();
  pktInfoEnabled_ = on;
}

bool UdpDgram::lose() {
  // A rate of 0 or less never draws a number. Otherwise the datagram is lost when the draw from
  // readUniform(100) falls below lossRate_.
  return lossRate_ > 0 && static_cast<int>(random_->readUniform(100)) < lossRate_;
}

Packet UdpDgram::receiveFrom(IpInfo* from, PktInfo* pktInfoOut) {
  // Packet information may only be asked for while it is enabled.
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfoOut);
  return offload_ == kOneByOne ? receiveOne(from, pktInfoOut) : receiveBatched(from, pktInfoOut);
}

void UdpDgram::growBuffer(int length) {
  // Cut: drop it and grow the buffer so that the next one of its size fits.
  udpLog.debug("discarding possibly truncated datagram of length %d", length);
  // Doubles up to kMaxBuffer; for example, a size of 2048 and a cut datagram of 5000 bytes give
  // 8192. In batched mode only bufferSize_ changes, since ring slots already hold kMaxBuffer. The
  // datagram itself is always dropped by the caller.
  int size = bufferSize_;
  while (size < length && size < kMaxBuffer)
    size *= 2;
  if (size == bufferSize_) return;
  bufferSize_ = size;
  if (offload_ == kOneByOne) buffer_.resize(size);
}

// The returned Packet points into buffer_ and is valid only until the next receive.
Packet UdpDgram::receiveOne(IpInfo* from, PktInfo* pktInfoOut) {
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
    // Lost and empty datagrams are skipped, and the loop reads the next one.
    if (lose() || n == 0) continue;
    if (msg.msg_flags & MSG_TRUNC) {
      growBuffer(static_cast<int>(n));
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

bool UdpDgram::fillRing() {
  // Headers are reset each time because recvmmsg rewrote their name lengths, control lengths and
  // flags.
  ReceiveRing& r = *ring_;
  // Packet information only while it is on, as for a single receive.
  const size_t control = pktInfoEnabled_ || gro_ ? kControlSize : 0;
  for (int i = 0; i < kReceiveSlots; i++) {
    msghdr& m = r.msgs[i].msg_hdr;
    m.msg_name = &r.names[i];
    m.msg_namelen = sizeof r.names[i];
    m.msg_iov = &r.iov[i];
    m.msg_iovlen = 1;
    m.msg_control = control ? r.control[i] : nullptr;
    m.msg_controllen = control;
    m.msg_flags = 0;
  }
  for (;;) {
    // MSG_TRUNC reports each datagram's real length (see receiveOne).
    const int n = recvmmsg(socket, r.msgs, kReceiveSlots, MSG_TRUNC, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // An empty socket during a notification marks the ring as drained, so receiveBatched stops
        // calling the system until the next notification.
        drained_ = notifying_;
        return false;
      }
      if (errno == EMSGSIZE) throw DgramFragException();
      throw plat::SystemException("recvfrom()", reportedError(errno));
    }
    r.count = n;
    r.next = 0;
    r.offset = 0;
    // Fewer messages than slots means the socket was emptied.
    drained_ = notifying_ && n < kReceiveSlots;
    return n > 0;
  }
}

// The returned Packet points into a ring slot and is valid until fillRing reuses that slot.
Packet UdpDgram::receiveBatched(IpInfo* from, PktInfo* pktInfoOut) {
  if (!ring_) ring_ = std::make_unique<ReceiveRing>();
  ReceiveRing& r = *ring_;
  for (;;) {
    if (r.next == r.count && (drained_ || !fillRing())) return Packet{};
    const int index = r.next;
    const msghdr& msg = r.msgs[index].msg_hdr;
    const int total = static_cast<int>(r.msgs[index].msg_len);
    if (r.offset == 0) {
      // A coalesced message is cut back into its datagrams; all but the last are full size.
      const bool cut = msg.msg_flags & MSG_TRUNC;
      r.segment = cut ? 0 : coalescedSegment(msg);
      if (r.segment <= 0 || r.segment > total) r.segment = total;
    }
    // For example, a 3000-byte message with segment 1200 is handed out as 1200, 1200 and then 600
    // bytes. A message without a segment size goes out whole.
    const int n = std::min(r.segment, total - r.offset);
    uint8_t* data = r.slot(index) + r.offset;
    r.offset += n;
    if (r.offset >= total) {
      r.next++;
      r.offset = 0;
    }
    if (lose() || n == 0) continue;
    // What a single receive's buffer would not have held is dropped as it would have been.
    if (n > bufferSize_) {
      growBuffer(n);
      continue;
    }
    if (from) {
      from->resize(static_cast<int>(msg.msg_namelen));
      std::memcpy(from->sockAddr(), &r.names[index], msg.msg_namelen);
    }
    if (pktInfoOut) pktInfoOut->readFrom(msg);
    // Outside a notification, the manager is asked to come back for the datagrams still in the
    // ring.
    if (hasBuffered()) bufferedOutsideNotification();
    return Packet{n, data};
  }
}

bool UdpDgram::hasBuffered() const {
  return ring_ && ring_->next < ring_->count;
}

void UdpDgram::send(const PacketBufs& bufs) {
  // An error left by an earlier release of held datagrams is thrown here first, before this
  // datagram is held or sent.
  if (!peer_) throw plat::Exception("send(): UDP socket not connected");
  throwHeldError();
  if (!hold(bufs)) sendPacket(bufs, nullptr, nullptr);
}

void UdpDgram::notificationStarts() {
  notifying_ = true;
  drained_ = false;
}

void UdpDgram::notificationEnded() {
  notifying_ = false;
  drained_ = false;
}

void UdpDgram::fdPassEnded() {
  // The FdManager pass is over, so what was held during it leaves now.
  releaseHeld();
}

void UdpDgram::setHandler(DgramHandler* handler) {
  if (!handler) releaseHeld();
  FdDgram::setHandler(handler);
}

void UdpDgram::fdManagerDestroyed() {
  releaseHeld();
  FdDgram::fdManagerDestroyed();
}

bool UdpDgram::hold(const PacketBufs& bufs) {
  // Only towards one peer: an error of the batch then concerns every datagram in it.
  FdManager* manager = fdManager();
  if (!peer_ || offload_ == kOneByOne || !manager || !manager->inPass()) return false;
  manager->tellWhenPassEnds(this);
  if (!held_) held_ = std::make_unique<Held>();
  const int total = totalLength(bufs);
  // When adding would pass the limit, the held datagrams are sent first to make room.
  if (held_->bytes.size() + size_t(total) > Held::kMaxBytes) releaseHeld();
  if (held_->bytes.size() + size_t(total) > Held::kMaxBytes) return false;
  // Screened now, in the order the datagrams were given.
  if (lose() || total > sizeLimit_) return true;
  for (int i = 0; i < bufs.count; i++)
    held_->bytes.insert(held_->bytes.end(), bufs.bufs[i].data,
                        bufs.bufs[i].data + bufs.bufs[i].length);
  held_->lengths.push_back(total);
  return true;
}

void UdpDgram::releaseHeld() {
  // Sends with screened set, because loss and size were already applied in hold. Drops are only
  // logged. Any other error is kept and thrown by the next send or batch.
  if (!held_ || held_->lengths.empty()) return;
  Held& h = *held_;
  h.pieces.clear();
  h.datagrams.clear();
  size_t at = 0;
  for (int length : h.lengths) {
    h.pieces.push_back(Packet{length, h.bytes.data() + at});
    at += size_t(length);
  }
  // Built in a second loop, so that no push_back into pieces can move the Packets whose addresses
  // are taken here.
  for (const Packet& p : h.pieces)
    h.datagrams.push_back(PacketBufs{1, &p});
  int sent = 0;
  try {
    sendMany(h.datagrams.data(), static_cast<int>(h.datagrams.size()), nullptr, nullptr, sent,
             true);
  } catch (const DgramDropException& e) {
    udpLog.debug("%d held datagrams lost: %s", static_cast<int>(h.datagrams.size()) - sent,
                 e.str());
  } catch (const plat::Exception&) {
    heldError_ = std::current_exception();
  }
  h.bytes.clear();
  h.lengths.clear();
}

void UdpDgram::throwHeldError() {
  // The stored error is cleared as it is thrown, so it reaches the caller only once.
  if (heldError_) std::rethrow_exception(std::exchange(heldError_, nullptr));
}

void UdpDgram::checkSendTo(const IpInfo& dest, const PktInfo* pktInfo) const {
  // A connected socket sends only to its peer. A bound socket only accepts a source address equal
  // to its own. An unconnected socket checks each destination.
  if (peer_ && !dest.equals(*peer_))
    throw plat::Exception("send(): UDP socket connected to another peer");
  if (!myInfo_.isAny() && pktInfo && *pktInfo) {
    const rdr::Span mine = myInfo_.getBinaryAddress(), theirs = pktInfo->address();
    if (mine.length != theirs.length || std::memcmp(mine.data, theirs.data, mine.length) != 0)
      throw plat::Exception("send(): UDP socket bound to different address");
  }
  if (!peer_) checkDestination(dest);
}

int UdpDgram::sendTo(const PacketBufs& bufs, const IpInfo& dest, const PktInfo* pktInfo) {
  checkSendTo(dest, pktInfo);
  if (peer_) {
    throwHeldError();
    // With packet information the datagram is not held, because held datagrams are released
    // without it. A held datagram reports its full length.
    if (!(pktInfo && *pktInfo) && hold(bufs)) return totalLength(bufs);
  }
  // A connected socket sends without an address. Packet information is passed only when the socket
  // is bound to the any address; otherwise the bound address already fixes the source.
  return sendPacket(bufs, peer_ ? nullptr : &dest, myInfo_.isAny() ? pktInfo : nullptr);
}

void UdpDgram::sendBatch(const PacketBufs* datagrams, int count, int& sent) {
  sent = 0;
  if (!peer_) throw plat::Exception("send(): UDP socket not connected");
  throwHeldError();
  // What was held goes first, in order.
  releaseHeld();
  sendMany(datagrams, count, nullptr, nullptr, sent);
}

void UdpDgram::sendBatchTo(const PacketBufs* datagrams, int count, const IpInfo& dest, int& sent,
                           const PktInfo* pktInfo) {
  sent = 0;
  checkSendTo(dest, pktInfo);
  if (peer_) {
    throwHeldError();
    releaseHeld();
  }
  sendMany(datagrams, count, peer_ ? nullptr : &dest, myInfo_.isAny() ? pktInfo : nullptr, sent);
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
  const int total = totalLength(bufs);
  // A lost or oversized datagram reports its full length as if it had been sent.
  if (lose() || total > sizeLimit_) return total;
  int sent;
  while ((sent = sendRaw(bufs, dest, pktInfo)) < 0 && errno == EINTR) {
  }
  if (sent < 0) throwSendError(errno, dest);
  if (sent != total) throwTruncated(dest);
  return sent;
}

void UdpDgram::throwSendError(int code, const IpInfo* dest) const {
  // A full buffer or queue becomes a drop exception, and an oversized datagram a fragmentation
  // exception.
  if (code == EAGAIN || code == EWOULDBLOCK || code == ENOBUFS) throw DgramDropException();
  if (code == EMSGSIZE) throw DgramFragException();
  throw plat::SystemExceptionFmt("%s(%s)", reportedError(code), dest ? "sendto" : "send",
                                 dest ? dest->getEndpointText() : peer_->getEndpointText());
}

void UdpDgram::throwTruncated(const IpInfo* dest) const {
  const std::string where = std::string(dest ? "sendto" : "send") + "(" +
                            (dest ? dest->getEndpointText() : peer_->getEndpointText()) + ")";
  throw plat::Exception((where + ": UDP packet truncated").c_str());
}

void UdpDgram::sendMany(const PacketBufs* datagrams, int count, const IpInfo* dest,
                        const PktInfo* pktInfo, int& sent, bool screened) {
  sent = 0;
  if (offload_ == kOneByOne || (count == 1 && !screened)) {
    for (; sent < count; ++sent)
      sendPacket(datagrams[sent], dest, pktInfo);
    return;
  }
  if (!batch_) batch_ = std::make_unique<SendBatch>();
  while (sent < count)
    sendWindow(datagrams, count, dest, pktInfo, sent, screened);
}

void UdpDgram::sendWindow(const PacketBufs* datagrams, int count, const IpInfo* dest,
                          const PktInfo* pktInfo, int& sent, bool screened) {
  SendBatch& b = *batch_;
  b.iov.clear();
  b.messages.clear();
  // Runs of datagrams of one size, the last of a run perhaps shorter, leave as one offload send
  // that the system cuts at that size: the same datagrams on the wire.
  int i = sent;
  bool skipped = false;
  // Example: sizes 1200, 1200, 1200, 700, 1200 give one message of four datagrams with segment
  // 1200, closed by the 700, then a new message. A segment is kept only when it fits the 16-bit
  // size field.
  for (; i < count; i++) {
    const PacketBufs& d = datagrams[i];
    const int total = totalLength(d);
    if (!screened && (lose() || total > sizeLimit_)) {
      // Never on the wire, as send would have it; a run does not reach across.
      skipped = true;
      continue;
    }
    SendBatch::Message* last = b.messages.empty() ? nullptr : &b.messages.back();
    const bool joins = gso_ && last && !skipped && !last->closed && total > 0 &&
                       total <= last->segment && last->count < kMaxSegments &&
                       last->bytes + total <= kMaxOffloadBytes;
    skipped = false;
    if (joins) {
      last->count++;
      last->bytes += total;
      last->closed = total < last->segment;
    } else {
      // The window is full; i stays at the first datagram not taken, and sendMany calls again from
      // there.
      if (static_cast<int>(b.messages.size()) == kSendMessages) break;
      b.messages.push_back(
          SendBatch::Message{i, 1, total <= 0xffff ? total : 0, total, b.iov.size(), false});
    }
    for (int p = 0; p < d.count; p++)
      b.iov.push_back(
          iovec{const_cast<uint8_t*>(d.bufs[p].data), static_cast<size_t>(d.bufs[p].length)});
  }
  const size_t n = b.messages.size();
  b.msgs.resize(n);
  const bool withInfo = pktInfoEnabled_ && pktInfo && *pktInfo;
  for (size_t k = 0; k < n; k++) {
    SendBatch::Message& m = b.messages[k];
    msghdr& h = b.msgs[k].msg_hdr;
    h = msghdr{};
    if (dest) {
      h.msg_name = const_cast<sockaddr*>(dest->sockAddr());
      h.msg_namelen = static_cast<socklen_t>(dest->length());
    }
    h.msg_iov = &b.iov[m.iov];
    // The number of pieces is the distance from this message's first iovec to the next message's
    // first, or to the end of the list.
    h.msg_iovlen = (k + 1 < n ? b.messages[k + 1].iov : b.iov.size()) - m.iov;
    // A lone datagram needs no segmentation record.
    if (m.count == 1) m.segment = 0;
    if (!withInfo && !m.segment) continue;
    h.msg_control = b.controlOf(k);
    h.msg_controllen = kControlSize;
    size_t used = 0;
    if (withInfo) {
      pktInfo->writeTo(h);
      // writeTo cut msg_controllen to its own record, so the segment record follows directly after
      // it.
      used = h.msg_controllen;
    }
    if (m.segment) {
      auto* c = reinterpret_cast<cmsghdr*>(b.controlOf(k) + used);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const auto size = static_cast<uint16_t>(m.segment);
      std::memcpy(CMSG_DATA(c), &size, sizeof size);
      used += CMSG_SPACE(sizeof(uint16_t));
    }
    h.msg_controllen = used;
  }
  // sendmmsg may take only some messages; the loop resumes at the first one not taken.
  for (size_t k = 0; k < n;) {
    const int done = sendmmsg(socket, &b.msgs[k], static_cast<unsigned>(n - k), MSG_NOSIGNAL);
    if (done < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      sent = b.messages[k].first;
      // Errors that can come from refused offload are retried with that message's datagrams sent
      // one by one. Other errors are thrown with sent at the message's first datagram.
      if (b.messages[k].segment && (code == EINVAL || code == EIO || code == ENOPROTOOPT)) {
        sendRunSeparately(static_cast<int>(k), datagrams, dest, pktInfo, sent);
        k++;
        continue;
      }
      throwSendError(code, dest);
    }
    for (int j = 0; j < done; j++, k++) {
      if (static_cast<int>(b.msgs[k].msg_len) != b.messages[k].bytes) {
        sent = b.messages[k].first;
        throwTruncated(dest);
      }
    }
  }
  // i also covers unscreened datagrams that were skipped at the end of the window.
  sent = i;
}

void UdpDgram::sendRunSeparately(int message, const PacketBufs* datagrams, const IpInfo* dest,
                                 const PktInfo* pktInfo, int& sent) {
  // The message is copied, so later changes to the batch cannot alter it. Clearing gso_ keeps
  // later windows from building runs.
  const SendBatch::Message m = batch_->messages[static_cast<size_t>(message)];
  for (sent = m.first; sent < m.first + m.count; sent++) {
    int n;
    while ((n = sendRaw(datagrams[sent], dest, pktInfo)) < 0 && errno == EINTR) {
    }
    if (n < 0) throwSendError(errno, dest);
    if (n != totalLength(datagrams[sent])) throwTruncated(dest);
    // The path takes these datagrams but not their offload: this socket stops asking for it.
    if (gso_) udpLog.debug("segmentation offload refused, sending datagrams one by one");
    gso_ = false;
  }
}

int UdpDgram::sendRaw(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo) {
  PLAT_ASSERT(pktInfoEnabled_ || !pktInfo);
  PLAT_ASSERT(!pktInfo || !*pktInfo || pktInfo->family() == myInfo_.getFamily());
  // Up to six pieces use the stack; more use a heap vector.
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
    // control_ was sized for this family by the constructor or setPktInfo.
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
  // An interface MTU below these thresholds, or none given, is replaced by a fixed default. The
  // IPv6 default is 1280, the IPv6 minimum. The headers subtracted are 40 + 8 bytes for IPv6 and
  // 20 + 8 for IPv4, so an IPv6 MTU of 1500 allows 1452 bytes.
  if (mtu < (v6 ? 64 : 44)) mtu = v6 ? 1280 : 1000;
  return mtu - (v6 ? 48 : 28);
}

}  // namespace io

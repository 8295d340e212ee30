// The socket-backed datagram channels: FdDgram (any datagram socket on the thread's FdManager)
// and UdpDgram (UDP with packet information, path-MTU limits and simulated loss for tests).
//
// UdpDgram meets the system in batches where it can: receive takes up to kReceiveSlots datagrams
// from the socket in one call (recvmmsg) and hands them out one by one, and sendBatch gives many
// in one call (sendmmsg). Where the kernel offers it, runs of equal-sized datagrams to one
// destination leave as one segmentation-offload send (UDP_SEGMENT) and coalesced arrivals
// (UDP_GRO) are cut back into their datagrams, each with its sender and packet information.
// What goes on the wire is the same datagrams either way. _UdpOffload chooses (read when a
// socket is made): 0 one call per datagram, 1 batches, 2 (default) batches and offload.
//
// While the thread's FdManager delivers (timers and notifications), what a connected socket is
// given to send one datagram at a time (acknowledgements, replies) is held and leaves in one
// batch when the delivery pass ends. A datagram held so is reported sent; when the batch then
// fails, a full queue loses it as the network would, and any other error is thrown by the next
// send. A handler that empties the socket in one notification is not asked to look again in
// it: the socket, found empty by a call that did not fill every slot, is told again when more
// arrives.

#pragma once

#include <io/Dgram.h>
#include <io/FdHandler.h>
#include <io/IpInfo.h>
#include <plat/ConfigParameter.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace rdr {
class PseudoRandomStream;
}

namespace io {

extern plat::IntParameter udpOffload;

// Which local address and interface a datagram arrived on or is to leave from.
class PktInfo {
 public:
  // 0 (none), AF_INET or AF_INET6.
  int family() const { return family_; }
  explicit operator bool() const { return family_ != 0; }
  // The 4 or 16 address bytes (a fatal assertion for an empty object).
  rdr::Span address() const;
  int interfaceIndex() const;

  // From a received message's control data; empty when it holds no packet information. Control
  // data of any content is walked safely.
  void readFrom(const msghdr& msg);
  // One control message at the start of msg's control buffer (which has room for it); sets
  // msg_controllen.
  void writeTo(msghdr& msg) const;
  // The address (and interface, 0 for any) to send from.
  void set(const IpInfo& local, int interfaceIndex);

 private:
  int family_ = 0;
  union {
    in_pktinfo v4;
    in6_pktinfo v6;
  } info_{};
};

void setPktInfoOption(int socket, int family, bool on);
bool getPktInfoOption(int socket, int family);
// Control bytes for one packet-information message of the family; 0 for other families.
int pktInfoControlSize(int family);

class FdDgram : public Dgram, public FdHandler {
 public:
  // Makes the socket non-blocking (plat::SystemException on failure).
  FdDgram(int socket, bool owns);
  ~FdDgram() override;

  void setHandler(DgramHandler* handler) override;
  int getPayloadEstimate() override { return payloadEstimate_; }
  void setPayloadEstimate(int n) override;
  int64_t getRtt() override { return rtt_; }
  void setRtt(int64_t rtt) override { rtt_ = rtt; }

 protected:
  void fdReadable() override;
  void fdManagerDestroyed() override;
  // Datagrams taken from the socket and not yet received: the handler is told again while any
  // wait, as it is while the socket is readable.
  virtual bool hasBuffered() const { return false; }
  // Around each notification of the handler; the second only while this object lives.
  virtual void notificationStarts() {}
  virtual void notificationEnded() {}
  // A receive outside the handler's notification left datagrams buffered.
  void bufferedOutsideNotification();

 private:
  FdManager* manager_ = nullptr;
  DgramHandler* handler_ = nullptr;
  bool* notifying_ = nullptr;  // set during the handler's call; true once this object is gone
  int payloadEstimate_ = 0;
  int64_t rtt_ = 0;
};

class UdpDgram : public FdDgram {
 public:
  static constexpr int kFirstBuffer = 2048;
  static constexpr int kMaxBuffer = 65536;
  // Messages taken from the socket by one receive call in batch mode.
  static constexpr int kReceiveSlots = 16;
  // Messages given to the system by one send call, and datagrams in one offload send.
  static constexpr int kSendMessages = 64;
  static constexpr int kMaxSegments = 64;

  enum Offload { kOneByOne = 0, kBatches = 1, kSegmentation = 2 };

  explicit UdpDgram(const IpInfo& bindAddress);
  // The wildcard address of the family; a negative port takes any free one.
  UdpDgram(int family, int port);
  // Adopts and owns a socket.
  explicit UdpDgram(int socket);
  ~UdpDgram() override;

  void connect(const IpInfo& peer, const char* hostName = nullptr);
  void setPktInfo(bool on);
  bool pktInfoEnabled() const { return pktInfoEnabled_; }
  // Whether the system took the path-MTU probing option when the socket was made.
  bool pathMtuProbing() const { return mtuProbing_; }

  // Without a handler the socket leaves the loop: what it held goes first.
  void setHandler(DgramHandler* handler) override;
  Packet receive() override { return receiveFrom(nullptr, nullptr); }
  Packet receiveFrom(IpInfo* from, PktInfo* pktInfoOut);
  void send(const PacketBufs& bufs) override;
  int sendTo(const PacketBufs& bufs, const IpInfo& dest, const PktInfo* pktInfo = nullptr);
  // Connected: the datagrams to the peer (io::Dgram::sendBatch).
  void sendBatch(const PacketBufs* datagrams, int count, int& sent) override;
  // sendTo for several datagrams to one destination, with sendBatch's counting.
  void sendBatchTo(const PacketBufs* datagrams, int count, const IpInfo& dest, int& sent,
                   const PktInfo* pktInfo = nullptr);

  const char* getPeerName() override;
  const char* getDescription() override { return description_.c_str(); }
  const char* getPeerEndpoint() override { return peer_ ? peer_->getEndpointText() : nullptr; }
  const char* getPeerAddress() override { return peer_ ? peer_->getHostText() : nullptr; }
  const char* getLocalEndpoint() override { return myInfo_.getEndpointText(); }
  int getMaxPayload() override { return maxPayloadFor(peer_.get()); }
  int64_t getBandwidth() override { return -1; }

  // The largest datagram that receive returns before it has to grow.
  int receiveBufferSize() const { return bufferSize_; }
  // What this socket uses: the mode asked for, less what the system refused.
  Offload offload() const { return offload_; }
  bool segmentation() const { return gso_; }
  bool receiveCoalescing() const { return gro_; }
  int maxPayloadFor(const IpInfo* address) const;
  // Multicast destinations and ports below 1024 are refused (plat::Exception).
  static void checkDestination(const IpInfo& address);

 protected:
  bool hasBuffered() const override;
  void notificationStarts() override;
  void notificationEnded() override;
  void fdPassEnded() override;
  void fdManagerDestroyed() override;

 private:
  struct ReceiveRing;
  struct SendBatch;
  struct Held;

  // During a delivery pass: keeps a copy of the datagram for releaseHeld; false when it must go
  // now.
  bool hold(const PacketBufs& bufs);
  void releaseHeld();
  void throwHeldError();

  void checkSendTo(const IpInfo& dest, const PktInfo* pktInfo) const;
  int sendPacket(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo);
  int sendRaw(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo);
  // screened: the simulated loss and the size limit were applied already.
  void sendMany(const PacketBufs* datagrams, int count, const IpInfo* dest, const PktInfo* pktInfo,
                int& sent, bool screened = false);
  // One window of sendMany: builds at most kSendMessages messages from datagram sent on, and
  // sends them; sent moves past what went out.
  void sendWindow(const PacketBufs* datagrams, int count, const IpInfo* dest,
                  const PktInfo* pktInfo, int& sent, bool screened);
  // A run that the system refused to segment, one datagram at a time.
  void sendRunSeparately(int message, const PacketBufs* datagrams, const IpInfo* dest,
                         const PktInfo* pktInfo, int& sent);
  [[noreturn]] void throwSendError(int code, const IpInfo* dest) const;
  [[noreturn]] void throwTruncated(const IpInfo* dest) const;
  Packet receiveOne(IpInfo* from, PktInfo* pktInfoOut);
  Packet receiveBatched(IpInfo* from, PktInfo* pktInfoOut);
  // False when nothing was waiting.
  bool fillRing();
  void growBuffer(int length);
  bool lose();
  void applyBufferSizes();

  IpInfo myInfo_;
  std::unique_ptr<IpInfo> peer_;
  plat::String peerName_;
  plat::String description_;
  plat::MBuf<uint8_t> buffer_;
  int bufferSize_ = kFirstBuffer;
  plat::MBuf<uint8_t> control_;
  Offload offload_ = kOneByOne;
  bool gso_ = false;
  bool gro_ = false;
  std::unique_ptr<ReceiveRing> ring_;
  std::unique_ptr<SendBatch> batch_;
  std::unique_ptr<Held> held_;
  bool notifying_ = false;
  // In this notification the socket was found empty.
  bool drained_ = false;
  std::exception_ptr heldError_;
  bool pktInfoEnabled_ = false;
  bool mtuProbing_ = false;
  int lossRate_ = 0;
  int sizeLimit_ = 0;
  std::unique_ptr<rdr::PseudoRandomStream> random_;
};

}  // namespace io

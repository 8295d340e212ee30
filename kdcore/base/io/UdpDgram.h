// The socket-backed datagram channels: FdDgram (any datagram socket on the thread's FdManager)
// and UdpDgram (UDP with packet information, path-MTU limits and simulated loss for tests).

#pragma once

#include <io/Dgram.h>
#include <io/FdHandler.h>
#include <io/IpInfo.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

namespace rdr {
class PseudoRandomStream;
}

namespace io {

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

 private:
  FdManager* manager_ = nullptr;
  DgramHandler* handler_ = nullptr;
  int payloadEstimate_ = 0;
  int64_t rtt_ = 0;
};

class UdpDgram : public FdDgram {
 public:
  static constexpr int kFirstBuffer = 2048;
  static constexpr int kMaxBuffer = 65536;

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

  Packet receive() override { return receiveFrom(nullptr, nullptr); }
  Packet receiveFrom(IpInfo* from, PktInfo* pktInfoOut);
  void send(const PacketBufs& bufs) override;
  int sendTo(const PacketBufs& bufs, const IpInfo& dest, const PktInfo* pktInfo = nullptr);

  const char* getPeerName() override;
  const char* getDescription() override { return description_.c_str(); }
  const char* getPeerEndpoint() override { return peer_ ? peer_->getEndpointText() : nullptr; }
  const char* getPeerAddress() override { return peer_ ? peer_->getHostText() : nullptr; }
  const char* getLocalEndpoint() override { return myInfo_.getEndpointText(); }
  int getMaxPayload() override { return maxPayloadFor(peer_.get()); }
  int64_t getBandwidth() override { return -1; }

  int receiveBufferSize() const { return buffer_.size; }
  int maxPayloadFor(const IpInfo* address) const;
  // Multicast destinations and ports below 1024 are refused (plat::Exception).
  static void checkDestination(const IpInfo& address);

 private:
  int sendPacket(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo);
  int sendRaw(const PacketBufs& bufs, const IpInfo* dest, const PktInfo* pktInfo);
  bool lose();
  void applyBufferSizes();

  IpInfo myInfo_;
  std::unique_ptr<IpInfo> peer_;
  plat::String peerName_;
  plat::String description_;
  plat::MBuf<uint8_t> buffer_;
  plat::MBuf<uint8_t> control_;
  bool pktInfoEnabled_ = false;
  bool mtuProbing_ = false;
  int lossRate_ = 0;
  int sizeLimit_ = 0;
  std::unique_ptr<rdr::PseudoRandomStream> random_;
};

}  // namespace io

// One port pair of a datagram switch as an ordinary datagram channel: sending prefixes the
// 4-byte port header, receiving strips it. Registered with the switch exactly while it has a
// handler; a datagram not taken with receive during its dgramReadable call is lost.

#pragma once

#include <io/DgramSwitch.h>

namespace io {

class PortDgram : public DgramWrapper, public PacketAcceptor {
 public:
  static constexpr int kHeaderLen = 4;

  PortDgram(plat::SharedPtr<DgramSwitch> dgramSwitch, int localPort, int remotePort);
  ~PortDgram() override;

  void send(const PacketBufs& bufs) override;
  Packet receive() override;
  void setHandler(DgramHandler* handler) override;
  const char* getPeerEndpoint() override { return getPeerName(); }
  int getMaxPayload() override;
  int getPayloadEstimate() override;
  void setPayloadEstimate(int n) override;
  int64_t getBandwidth() override;

  void packetReceived(Packet packet) override;

 private:
  plat::SharedPtr<DgramSwitch> dgramSwitch;
  DgramHandler* handler = nullptr;
  int32_t localPort;
  int32_t remotePort;
  Packet packet;
};

}  // namespace io

/*
 * Presents one port pair of a shared datagram switch as a datagram channel. Sending prepends the
 * 4-byte port header to the caller's buffers; the switch delivers incoming datagrams through
 * packetReceived, which strips the header and exposes the payload through receive only during the
 * handler call. Size and bandwidth figures are those of the inner channel, less the header.
 */
#include <io/PortDgram.h>

#include <plat/Assertion.h>
#include <plat/SmallVector.h>

#include <algorithm>

namespace io {

PortDgram::PortDgram(plat::SharedPtr<DgramSwitch> dgramSwitch_, int localPort, int remotePort)
    : DgramWrapper(dgramSwitch_->getDgram()),
      dgramSwitch(std::move(dgramSwitch_)),
      localPort(localPort),
      remotePort(remotePort) {}

PortDgram::~PortDgram() {
  // Passing false takes this port pair off the switch.
  dgramSwitch->addAcceptor(this, static_cast<uint16_t>(localPort),
                           static_cast<uint16_t>(remotePort), false);
}

void PortDgram::send(const PacketBufs& bufs) {
  // Big-endian local port, then remote port: ports 5000 and 80 give 13 88 00 50.
  uint8_t header[kHeaderLen] = {
      static_cast<uint8_t>(localPort >> 8), static_cast<uint8_t>(localPort),
      static_cast<uint8_t>(remotePort >> 8), static_cast<uint8_t>(remotePort)};
  plat::SmallVector<Packet, 8> all;
  all.push_back(Packet{kHeaderLen, header});
  // A negative count is treated as no buffers.
  all.append(bufs.bufs, static_cast<uint64_t>(std::max(bufs.count, 0)));
  inner->send(PacketBufs{static_cast<int>(all.size()), all.data()});
}

Packet PortDgram::receive() {
  // The packet is handed over once; a second call returns an empty packet.
  return std::exchange(packet, Packet{});
}

void PortDgram::setHandler(DgramHandler* handler_) {
  handler = handler_;
  dgramSwitch->addAcceptor(this, static_cast<uint16_t>(localPort),
                           static_cast<uint16_t>(remotePort), handler != nullptr);
}

int PortDgram::getMaxPayload() {
  // An inner maximum of 3 bytes or less yields 0 rather than a negative size.
  return std::max(inner->getMaxPayload() - kHeaderLen, 0);
}

int PortDgram::getPayloadEstimate() {
  return std::max(inner->getPayloadEstimate() - kHeaderLen, 0);
}

void PortDgram::setPayloadEstimate(int n) {
  inner->setPayloadEstimate(n + kHeaderLen);
}

int64_t PortDgram::getBandwidth() {
  return scaleForOverhead(inner->getBandwidth(), getMaxPayload(), kHeaderLen);
}

// The previous packet is restored afterwards, so a delivery nested inside a handler does not lose
// the outer one.
void PortDgram::packetReceived(Packet packet_) {
  PLAT_ASSERT(packet_.length >= kHeaderLen);
  Packet before = packet;
  packet = Packet{packet_.length - kHeaderLen, packet_.data + kHeaderLen};
  if (handler) handler->dgramReadable(this);
  packet = before;
}

}  // namespace io

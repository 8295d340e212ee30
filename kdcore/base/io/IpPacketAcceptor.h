// The receiver of datagrams from many senders on one socket: each comes with its sender.

#pragma once

#include <io/Dgram.h>
#include <io/IpInfo.h>

#include <plat/Exception.h>

namespace io {

class IpPacketAcceptor {
 public:
  virtual ~IpPacketAcceptor() = default;
  virtual void packetReceived(Packet packet, const IpInfo& sender) = 0;
  // Reading from the socket failed.
  virtual void receiveError(const plat::Exception&) {}
};

}  // namespace io

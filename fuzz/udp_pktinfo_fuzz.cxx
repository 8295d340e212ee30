// The control data of a received datagram: the walk that finds its packet information, and the
// local address made from it, whatever lengths and types the messages claim.

#include <io/IpInfo.h>
#include <io/UdpDgram.h>

#include <plat/Assertion.h>

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The walk copies headers out rather than casting, so the input needs no alignment and its
  // exact size lets the sanitizer see any read past the control length.
  msghdr msg{};
  msg.msg_control = const_cast<uint8_t*>(data);
  msg.msg_controllen = size;
  io::PktInfo info;
  info.readFrom(msg);
  if (info) {
    PLAT_ASSERT(info.family() == AF_INET || info.family() == AF_INET6);
    const io::IpInfo local = io::IpInfo::fromPktInfo(info, 4000);
    PLAT_ASSERT(local.getFamily() == info.family() && local.getPort() == 4000);
  }
  return 0;
}

// One UDP socket shared by a TURN allocation and direct peer traffic, with any sender on it:
// datagrams of any bytes arrive from the TURN server's address or from another one, in chunks
// (a byte whose top bit picks the sender and whose rest is the length, then the bytes), over real
// loopback sockets. The TURN side (a TurnDgram with a channel bound to one peer) and the peer
// side take whatever comes without a fault, and the TURN side hands its acceptor only data from
// the address of the peer it has a channel for (a TURN permission is per address, so a Data
// indication may come from another port of it).

#include <hosted/native/TurnDgram.h>
#include <hosted/native/TurnMux.h>

#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <os/AppInfo.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const io::IpInfo kPeer = io::IpInfo::fromNumericText("198.51.100.7", 40000);

struct Acceptor : io::IpPacketAcceptor {
  void packetReceived(io::Packet, const io::IpInfo&) override {}
};

struct RelayAcceptor : io::IpPacketAcceptor {
  void packetReceived(io::Packet, const io::IpInfo& sender) override {
    if (!sender.sameAddress(kPeer)) abort();
  }
};

io::IpInfo addressOf(io::UdpDgram& d) {
  return io::IpInfo(d.socket, true);
}

bool pending(io::UdpDgram& d) {
  pollfd p{d.socket, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

void drain(io::UdpDgram& d) {
  uint8_t buf[2048];
  while (recv(d.socket, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool named = (os::AppInfo::set("Nimbrel", "Kandrel"), true);
  (void)named;
  if (size > 1 << 14) return 0;
  static io::FdManager manager;
  io::UdpDgram server(io::IpInfo(0, true, AF_INET));
  io::UdpDgram peer(io::IpInfo(0, true, AF_INET));
  hosted::TurnMuxPtr mux(new hosted::TurnMux(
      hosted::UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET))), addressOf(server)));
  const io::IpInfo muxAddress = addressOf(mux->socket());
  Acceptor direct;
  RelayAcceptor relayed;
  mux->setPeerAcceptor(&direct);
  {
    static const uint8_t kKey[] = {'f', 'u', 'z', 'z'};
    hosted::TurnDgram relay(mux, rdr::Span{1, kKey}, "user", rdr::Span{4, kKey}, 600, muxAddress,
                            io::IpInfo::fromNumericText("192.0.2.1", 50000), -1);
    relay.setAcceptor(&relayed);
    relay.createChannel(kPeer);
    for (size_t at = 0; at < size;) {
      io::UdpDgram& from = data[at] & 0x80 ? peer : server;
      const size_t n = std::min<size_t>(data[at] & 0x7F, size - at - 1);
      io::Packet p{static_cast<int>(n), data + at + 1};
      at += 1 + n;
      from.sendTo(io::PacketBufs{1, &p}, muxAddress);
      for (int i = 0; i < 100 && pending(mux->socket()); ++i)
        manager.getMessage(nullptr, 0);
      drain(server);
    }
  }
  return 0;
}

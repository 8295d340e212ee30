// The viewer's SCTP end for a peer-to-peer session on this machine (scripts/demo.sh): the cloud
// stand-in's viewer hands the host's datagrams to a UDP socket, and this program runs the
// association over it and offers the RFB stream on a loopback TCP port to a viewer that speaks
// plain TCP (the PSK client).
//
//   nbSvr_viewer_sctp <the stand-in viewer's local UDP port>
//
// Prints "tcp <port>" once the association is up, bridges the first TCP client to it, and ends
// when either side has ended and the other has had what was sent to it and its end (exit status
// 0), or with status 1 when the association fails.

#include <io/DgramSwitch.h>
#include <io/FdManager.h>
#include <io/IpInfo.h>
#include <io/SctpConnector.h>
#include <io/SctpIo.h>
#include <io/TcpIo.h>
#include <io/UdpDgram.h>
#include <io/testing/IoBridge.h>
#include <plat/Exception.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The stand-in's viewer uses port 9899 on both ends of its association.
constexpr uint16_t kSctpPort = 9899;

struct Udp {
  explicit Udp(int viewerPort) : udp(new io::UdpDgram(AF_INET, -1)) {
    udp->connect(io::IpInfo::fromNumericText("127.0.0.1", viewerPort));
  }
  std::unique_ptr<io::UdpDgram> udp;
};

// Owns its socket, so that whichever of the association and this switch goes last frees both.
struct Switch : Udp, io::DgramPortSwitch {
  explicit Switch(int viewerPort) : Udp(viewerPort), io::DgramPortSwitch(udp.get()) {}
};

struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::Io* c) override { io = c; }
  void connectFailed(io::IoConnector*, plat::Exception& e) override {
    std::fprintf(stderr, "the association failed: %s\n", e.str());
    failed = true;
  }
  io::Io* io = nullptr;
  bool failed = false;
};

int listenLoopback(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nbSvr_viewer_sctp <viewer UDP port>\n");
    return 2;
  }
  try {
    io::FdManager loop;
    plat::SharedPtr<io::DgramSwitch> dgrams(new Switch(std::atoi(argv[1])));
    Outcome outcome;
    io::SctpConnector connector(dgrams, kSctpPort, kSctpPort);
    connector.start(&outcome);
    while (!outcome.io && !outcome.failed)
      loop.getMessage(nullptr, 100);
    if (outcome.failed) return 1;

    int port = 0;
    const int listener = listenLoopback(&port);
    if (listener < 0) throw plat::SystemException("listen", errno);
    std::printf("tcp %d\n", port);
    std::fflush(stdout);
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (client < 0) throw plat::SystemException("accept", errno);
    auto bridge =
        std::make_unique<io::testing::IoBridge>(outcome.io, new io::TcpIo(client, true, false));
    while (!bridge->closed())
      loop.getMessage(nullptr, 100);
    // What the viewer sent before it went, and its end, still go to the host, for a while; an
    // association still ending then is aborted, so the host hears of the end either way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bridge->done() && std::chrono::steady_clock::now() < deadline)
      loop.getMessage(nullptr, 100);
    bridge.reset();
    io::SctpIo::abandonAll();
    return 0;
  } catch (const plat::Exception& e) {
    std::fprintf(stderr, "%s\n", e.str());
    return 1;
  }
}

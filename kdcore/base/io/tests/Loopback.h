// Loopback helpers for tests of code above the connections: run the thread's loop until
// something holds, a connector that connects at once to a numeric loopback endpoint (blocking,
// which is immediate on loopback), proxy tunnels that reach their proxy through it, a scripted
// server (scripted_server.py) and what a connector reported.

#pragma once

#include <io/Endpoint.h>
#include <io/FdManager.h>
#include <io/IoConnector.h>
#include <io/IpInfo.h>
#include <io/ProxyError.h>
#include <io/SocketUtil.h>
#include <io/TcpIo.h>
#include <io/tests/RunLoop.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>
#include <plat/time.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace io::test {

class LoopbackConnector : public IoConnectorBase {
 public:
  LoopbackConnector(const char* host, int port) : host(host), port(port) {}

 private:
  void startAttempt() override {
    try {
      IpInfo address = IpInfo::fromNumericText(host.c_str(), port);
      int fd = os::openConnectedSocket(address, SOCK_STREAM, true);
      auto* tcp = new TcpIo(fd, true, false);
      tcp->setHostName(host.c_str());
      reportConnected(tcp);
    } catch (plat::Exception& e) {
      reportFailure(e);
    }
  }
  void cancel() override {}

  std::string host;
  int port;
};

// A TCP port on 127.0.0.1 that was free a moment ago, for a peer program that needs its port
// on the command line.
inline int freePort() {
  IpInfo any = IpInfo::fromNumericText("127.0.0.1", 0);
  int fd = os::openBoundSocket(any, SOCK_STREAM);
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Waits until something listens on 127.0.0.1:port; false after ms.
inline bool waitListening(int port, int ms = plat::test::kWaitCapMs) {
  IpInfo address = IpInfo::fromNumericText("127.0.0.1", port);
  int64_t deadline = plat::monotonicNow() + int64_t(ms) * plat::kTicksPerMs;
  while (plat::monotonicNow() < deadline) {
    try {
      ::close(os::openConnectedSocket(address, SOCK_STREAM, true));
      return true;
    } catch (plat::Exception&) {
      plat::sleepMs(20);
    }
  }
  return false;
}

// Reaches the proxy over plain loopback TCP.
template <class Tunnel>
class ViaLoopback : public Tunnel {
 public:
  using Tunnel::Tunnel;

 protected:
  std::unique_ptr<IoConnector> makeProxyConnector() override {
    plat::String host;
    int port = 0;
    parseEndpoint(this->proxy.c_str(), &host, &port, -1, 0);
    return std::make_unique<LoopbackConnector>(host.c_str(), port);
  }
};

struct Outcome : IoConnected {
  IoPtr tunnel{nullptr, false, false};
  std::string code, message, peerName;
  int reports = 0;

  void connected(IoConnector*, Io* io) override {
    ++reports;
    peerName = io->getPeerName();
    tunnel.reset(io);
  }
  void connectFailed(IoConnector*, plat::Exception& e) override {
    ++reports;
    message = e.str();
    if (auto* proxyError = dynamic_cast<ProxyError*>(&e)) code = proxyError->code();
  }
};

// The scripted server: one list of hex replies per connection.
class Scripted {
 public:
  explicit Scripted(const std::string& script)
      : child({"/usr/bin/python3", NB_SOURCE_ROOT "/kdcore/base/io/tests/scripted_server.py",
               script}) {
    port = std::stoi(child.readLine());
  }
  // What arrived on the connections, one "<connection> <hex>" line each, until the server closes.
  std::vector<std::string> log() {
    std::vector<std::string> lines;
    for (std::string line = child.readLine(3000); !line.empty(); line = child.readLine(3000))
      lines.push_back(line);
    return lines;
  }
  plat::test::Child child;
  int port = 0;
};

// Runs a tunnel of type Tunnel (a ViaLoopback) to host and port through the proxy on
// 127.0.0.1:proxyPort until it reports.
template <class Tunnel>
Outcome runTunnel(FdManager& manager, const char* host, int port, int proxyPort,
                  const char* user = nullptr, const char* password = nullptr) {
  Outcome outcome;
  Tunnel connector(host, port, ("127.0.0.1:" + std::to_string(proxyPort)).c_str());
  if (user) connector.setCredentials(user, password);
  connector.start(&outcome);
  EXPECT_TRUE(runUntil(manager, [&] { return outcome.reports > 0; }));
  EXPECT_EQ(outcome.reports, 1);
  return outcome;
}

// Without a handler the tunnel reads and writes blocking, bounded by its time-out.
inline std::string echo(Io* io, const std::string& text) {
  io->setTimeout(10000);
  io->getOutStream()->writeBytes(text.data(), static_cast<int>(text.size()));
  io->getOutStream()->flush();
  std::string got(text.size(), '\0');
  io->getInStream()->readBytes(got.data(), static_cast<int>(got.size()));
  return got;
}

}  // namespace io::test

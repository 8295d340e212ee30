// A TLS server peer for the tests and benchmarks (openssl s_server, gnutls-serv or
// tls_server.py) on 127.0.0.1, started with a shell command line; its output is read line by
// line. Failures to start throw std::runtime_error.

#pragma once

#include <io/IpInfo.h>
#include <io/SocketUtil.h>
#include <io/tests/Loopback.h>
#include <plat/tests/Child.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace ssl::test {

class TlsPeer {
 public:
  // Starts command; givenPort 0: the port is the first line that is a number or reads
  // "ACCEPT host:port". Otherwise port must be the port the command was given.
  explicit TlsPeer(const std::string& command, int givenPort = 0)
      : port(givenPort), probe(givenPort != 0) {
    plat::test::Child::Options options;
    options.ownGroup = true;
    child = std::make_unique<plat::test::Child>(plat::test::Child::shell(command), options);
    if (!child->started()) throw std::runtime_error("cannot start: " + command);
    while (port == 0) {
      std::string line = nextLine();
      if (line.empty()) break;
      if (line.rfind("ACCEPT ", 0) == 0) {
        port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
      } else if (line.find_first_not_of("0123456789") == std::string::npos) {
        port = std::atoi(line.c_str());
      }
    }
    if (port <= 0) {
      child.reset();
      throw std::runtime_error("no port from: " + command);
    }
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  void stop() { child->stop(); }

  // The next line of output without its newline (" " for an empty one); "" at the end or after
  // 20 s of silence.
  std::string nextLine() {
    std::string line;
    if (!child->nextLine(&line, 20000)) return {};
    return line.empty() ? " " : line;
  }

  // A non-blocking socket connecting to the peer; servers that were given their port may need
  // a moment before they listen.
  int connect() {
    if (probe) io::test::waitListening(port, 5000);
    return os::openConnectedSocket(io::IpInfo::fromNumericText("127.0.0.1", port), SOCK_STREAM,
                                   false);
  }

  // A port nobody listens on right now.
  static int freePort() { return io::test::freePort(); }

  int port = 0;

 private:
  bool probe = false;  // a server given its port serves more than one connection
  std::unique_ptr<plat::test::Child> child;
};

}  // namespace ssl::test

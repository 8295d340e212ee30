// A TLS server peer for the tests and benchmarks (openssl s_server, gnutls-serv or
// tls_server.py) on 127.0.0.1, started with a shell command line; its output is read line by
// line. Failures to start throw std::runtime_error.

#pragma once

#include <io/IpInfo.h>
#include <io/SocketUtil.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ssl::test {

class TlsPeer {
 public:
  // Starts command; portFromOutput: the port is the first line that is a number or reads
  // "ACCEPT host:port". Otherwise port must be the port the command was given.
  explicit TlsPeer(const std::string& command, int givenPort = 0) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
      _exit(127);
    }
    ::close(out[1]);
    output = out[0];
    port = givenPort;
    probe = givenPort != 0;
    while (port == 0) {
      std::string line = nextLine();
      if (line.empty()) break;
      if (line.rfind("ACCEPT ", 0) == 0) {
        port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
      } else if (line.find_first_not_of("0123456789\n") == std::string::npos) {
        port = std::atoi(line.c_str());
      }
    }
    if (port <= 0) {
      stop();
      ::close(output);
      throw std::runtime_error("no port from: " + command);
    }
  }
  ~TlsPeer() {
    stop();
    ::close(output);
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  void stop() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // The next line of output without its newline; "" at the end or after 20 s of silence.
  std::string nextLine() {
    for (;;) {
      const size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.empty() ? " " : line;
      }
      pollfd p{output, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return {};
      char buf[4096];
      const ssize_t n = ::read(output, buf, sizeof(buf));
      if (n <= 0) return {};
      pending.append(buf, n);
    }
  }

  // A non-blocking socket connecting to the peer; servers that were given their port may need
  // a moment before they listen.
  int connect() {
    const io::IpInfo address = io::IpInfo::fromNumericText("127.0.0.1", port);
    for (int attempt = 0; probe; ++attempt) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      ::close(fd);
      if (up || attempt > 100) break;
      usleep(50000);
    }
    return os::openConnectedSocket(address, SOCK_STREAM, false);
  }

  // A port nobody listens on right now.
  static int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(s);
    return ntohs(sa.sin_port);
  }

  int port = 0;

 private:
  bool probe = false;  // a server given its port serves more than one connection
  pid_t pid = -1;
  int output = -1;
  std::string pending;
};

}  // namespace ssl::test

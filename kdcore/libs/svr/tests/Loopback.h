// A loopback TCP listener for tests that put a real viewer in front of the server: connections
// are taken by the test's own loop (the thread's io::FdManager) and handed to the server.

#pragma once

#include <svr/SServerRfb.h>

#include <io/TcpIo.h>

#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svr::testing {

class LoopbackListener {
 public:
  LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~LoopbackListener() { close(fd); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Hands a waiting connection, with pre-shared keys when given, to the server; false when
  // none is waiting.
  bool acceptInto(SServerRfb& server, std::shared_ptr<const crypto::PskParams> psk = {}) {
    const int s = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return false;
    auto* io = new io::TcpIo(s, true, false);
    io->setPsk(std::move(psk));
    server.accept(io);
    return true;
  }

  int fd = -1;
  int port = 0;  // 0 when listening failed
};

}  // namespace svr::testing

// A connected TCP pair over 127.0.0.1, non-blocking as a connection's owner keeps them.

#pragma once

#include <plat/Handle.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace rdr::testing {

struct TcpPair {
  TcpPair() {
    plat::Handle listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener.fd(), 1) != 0 ||
        getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      abort();
    client.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(client.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
    server.reset(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!server.valid()) abort();
    for (int fd : {client.fd(), server.fd()})
      fcntl(fd, F_SETFL, O_NONBLOCK);
  }

  // Ends the connection with a reset rather than an orderly close.
  void resetServer() {
    linger l{1, 0};
    setsockopt(server.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    server.close();
  }

  plat::Handle client, server;
};

}  // namespace rdr::testing

// Kept apart from the benchmark: the kernel's tcp_info, which has the byte counters, clashes with
// the C library's <netinet/tcp.h> that other headers bring in.
#include "TcpBytes.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

int64_t tcpBytesReceived(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  return static_cast<int64_t>(info.tcpi_bytes_received);
}

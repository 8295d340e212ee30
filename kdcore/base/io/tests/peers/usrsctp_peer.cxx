// An independent SCTP stack for the interoperation test: usrsctp in AF_CONN mode over a UDP
// socket on loopback, without threads (this loop feeds it datagrams and timer ticks).
//
//   usrsctp_peer <udp port of the other end> <bytes to send> <bytes expected>
//
// Binds an ephemeral UDP port on 127.0.0.1 and prints "port <n>". Listens on SCTP port 9899,
// accepts one association, sends the byte pattern of the tests and checks what arrives; once it
// has everything and the other end has shut down, it closes and prints "received <n>". Exit
// status 0 on success, 1 on a corrupt byte, 2 on a time-out, 3 on a local failure.

#include <usrsctp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int udp = -1;
char connAddr;  // usrsctp's name for the one path

uint8_t patternByte(int64_t i) {
  return static_cast<uint8_t>(i * 131 + (i >> 9));
}

int output(void*, void* buffer, size_t length, uint8_t, uint8_t) {
  if (send(udp, buffer, length, 0) < 0) return errno;
  return 0;
}

void debugPrint(const char*, ...) {}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 3;
  int otherPort = atoi(argv[1]);
  int64_t toSend = atoll(argv[2]);
  int64_t expected = atoll(argv[3]);

  udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(local);
  sockaddr_in other = local;
  other.sin_port = htons(static_cast<uint16_t>(otherPort));
  if (bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(udp, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      connect(udp, reinterpret_cast<sockaddr*>(&other), sizeof(other)) != 0)
    return 3;
  printf("port %d\n", ntohs(local.sin_port));
  fflush(stdout);

  usrsctp_init_nothreads(0, output, debugPrint);
  // The other end neither writes nor checks checksums.
  usrsctp_enable_crc32c_offload();
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_register_address(&connAddr);
  struct socket* listener =
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!listener) return 3;
  usrsctp_set_non_blocking(listener, 1);
  sockaddr_conn sconn{};
  sconn.sconn_family = AF_CONN;
  sconn.sconn_port = htons(9899);
  sconn.sconn_addr = &connAddr;
  if (usrsctp_bind(listener, reinterpret_cast<sockaddr*>(&sconn), sizeof(sconn)) != 0 ||
      usrsctp_listen(listener, 1) != 0)
    return 3;

  struct socket* conn = nullptr;
  int64_t sent = 0;
  int64_t received = 0;
  bool endOfStream = false;
  bool closed = false;
  int64_t closedAt = 0;
  int64_t start = nowMs();
  int64_t lastTick = start;
  uint8_t buf[65536];
  for (;;) {
    int64_t now = nowMs();
    if (now - start > 60000) {
      fprintf(stderr, "timed out: sent %lld, received %lld\n", (long long)sent,
              (long long)received);
      return 2;
    }
    if (closed && now - closedAt > 1000) break;
    pollfd pfd{udp, POLLIN, 0};
    poll(&pfd, 1, 5);
    for (;;) {
      ssize_t n = recv(udp, buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) break;
      usrsctp_conninput(&connAddr, buf, static_cast<size_t>(n), 0);
    }
    now = nowMs();
    if (now > lastTick) {
      usrsctp_handle_timers(static_cast<uint32_t>(now - lastTick));
      lastTick = now;
    }
    if (!conn) {
      conn = usrsctp_accept(listener, nullptr, nullptr);
      if (conn) usrsctp_set_non_blocking(conn, 1);
    }
    if (!conn || closed) continue;
    while (!endOfStream) {
      int flags = 0;
      sockaddr_conn from{};
      socklen_t fromLen = sizeof(from);
      sctp_rcvinfo info{};
      socklen_t infoLen = sizeof(info);
      unsigned int infoType = 0;
      ssize_t n = usrsctp_recvv(conn, buf, sizeof(buf), reinterpret_cast<sockaddr*>(&from),
                                &fromLen, &info, &infoLen, &infoType, &flags);
      if (n < 0) break;
      if (n == 0) {
        endOfStream = true;
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != patternByte(received + i)) {
          fprintf(stderr, "corrupt byte at %lld\n", (long long)(received + i));
          return 1;
        }
      }
      received += n;
    }
    while (sent < toSend) {
      int64_t n = toSend - sent < 16384 ? toSend - sent : 16384;
      for (int64_t i = 0; i < n; ++i)
        buf[i] = patternByte(sent + i);
      ssize_t r = usrsctp_sendv(conn, buf, static_cast<size_t>(n), nullptr, 0, nullptr, 0,
                                SCTP_SENDV_NOINFO, 0);
      if (r <= 0) break;
      sent += r;
    }
    if (endOfStream && received == expected && sent == toSend) {
      usrsctp_close(conn);
      closed = true;
      closedAt = now;
    }
  }
  printf("received %lld\n", (long long)received);
  usrsctp_close(listener);
  usrsctp_finish();
  return 0;
}

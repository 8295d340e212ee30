// Viewers on plain loopback sockets for the tests and benchmarks that decide exactly what a
// viewer sends and when, against any RFB server that offers security None (this program's test
// server, x11vnc, x0vncserver):
// - SocketViewer: blocking, in the caller's thread; version 3.8, the server's own pixel format,
//   Raw only; it reads updates whole.
// - GreedyViewer: on a thread of its own, pipelines a non-incremental request for the whole
//   screen every millisecond in ZRLE, reading (and dropping) everything that comes back; with
//   churn it also switches pixel format and encodings every 16 requests.
// - timeSmallUpdates: how long a viewer waits for each of a series of small updates.
#pragma once

#include <svr/tests/ClientMsgs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svr::testing {

class SocketViewer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kRaw = 0, kHextile = 5, kZrle = 16;

  // Connects to 127.0.0.1:port and completes the handshake as a shared viewer that takes
  // encodings; ok() tells whether that worked.
  explicit SocketViewer(int port, const std::vector<int32_t>& encodings = {kRaw}) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    ok_ = handshake() && send(clientmsg::setEncodings(encodings));
  }
  ~SocketViewer() { close(); }
  SocketViewer(const SocketViewer&) = delete;
  SocketViewer& operator=(const SocketViewer&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  int width() const { return width_; }
  int height() const { return height_; }

  bool send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return ok_ = false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void requestUpdate(int x, int y, int w, int h, bool incremental) {
    send(clientmsg::updateRequest(x, y, w, h, incremental));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ok_ = false;
  }
  // Ends what the viewer sends and waits up to ms for the server to close the connection, which
  // it does once it sees the end; what comes meanwhile is dropped. False after ms.
  bool leave(int ms) {
    shutdown(fd_, SHUT_WR);
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    uint8_t buf[4096];
    while (read(buf, 1, end)) {
    }
    const bool closed = !ok_;
    close();
    return closed;
  }

  // Reads until one framebuffer update has arrived whole, passing over bells, clipboard texts
  // and colour maps; false after ms, on anything but Raw rectangles, or when the connection
  // broke.
  bool readUpdate(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    uint8_t type;
    while (read(&type, 1, end)) {
      uint8_t head[15];
      switch (type) {
        case 0: {
          if (!read(head, 3, end)) return false;
          const int n = u16(head + 1);
          for (int i = 0; i < n; ++i) {
            if (!read(head, 12, end)) return false;
            if (u32(head + 8) != kRaw) return ok_ = false;
            if (!skip(size_t(u16(head + 4)) * u16(head + 6) * (bpp_ / 8), end)) return false;
          }
          return true;
        }
        case 1:
          if (!read(head, 5, end) || !skip(size_t(u16(head + 3)) * 6, end)) return false;
          break;
        case 2:
          break;
        case 3:
          if (!read(head, 7, end) || !skip(u32(head + 3), end)) return false;
          break;
        default:
          return ok_ = false;
      }
    }
    return false;
  }

 private:
  static int u16(const uint8_t* p) { return p[0] << 8 | p[1]; }
  static uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }

  bool read(void* buf, size_t len, Clock::time_point end) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      pollfd pfd{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t n = recv(fd_, p, len, 0);
      if (n <= 0) return ok_ = false;
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  bool skip(size_t len, Clock::time_point end) {
    uint8_t buf[16384];
    while (len > 0) {
      const size_t n = std::min(len, sizeof buf);
      if (!read(buf, n, end)) return false;
      len -= n;
    }
    return true;
  }

  bool handshake() {
    const auto end = Clock::now() + std::chrono::seconds(60);
    uint8_t buf[24];
    if (!read(buf, 12, end) || memcmp(buf, "RFB ", 4) != 0 || !send("RFB 003.008\n")) return false;
    uint8_t count = 0;
    if (!read(&count, 1, end) || count == 0 || !read(buf, count, end)) return false;
    if (std::find(buf, buf + count, 1) == buf + count || !send(std::string(1, '\x01')))
      return false;
    if (!read(buf, 4, end) || u32(buf) != 0 || !send(std::string(1, '\x01'))) return false;
    if (!read(buf, 24, end)) return false;
    width_ = u16(buf);
    height_ = u16(buf + 2);
    bpp_ = buf[4];
    return skip(u32(buf + 20), end);
  }

  int fd_ = -1;
  bool ok_ = false;
  int width_ = 0, height_ = 0, bpp_ = 32;
};

class GreedyViewer {
 public:
  static constexpr int kChurnEvery = 16;

  GreedyViewer(int port, bool churn) : viewer_(port, {SocketViewer::kZrle}), churn_(churn) {
    if (viewer_.ok()) thread_ = std::thread([this] { run(); });
  }
  ~GreedyViewer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  GreedyViewer(const GreedyViewer&) = delete;
  GreedyViewer& operator=(const GreedyViewer&) = delete;

  bool ok() const { return viewer_.ok(); }
  int64_t bytesRead() const { return bytesRead_; }
  int requestsSent() const { return requests_; }

 private:
  void run() {
    const int fd = viewer_.fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string full =
        clientmsg::updateRequest(0, 0, viewer_.width(), viewer_.height(), false);
    // The server's own format (little-endian 32 bits, red at 16) and 16-bit 565.
    const std::string formats[2] = {
        clientmsg::setPixelFormat(32, 24, false, 255, 255, 255, 16, 8, 0),
        clientmsg::setPixelFormat(16, 16, false, 31, 63, 31, 11, 5, 0)};
    const std::string encodings[2] = {
        clientmsg::setEncodings({SocketViewer::kZrle}),
        clientmsg::setEncodings({SocketViewer::kHextile, SocketViewer::kZrle})};
    std::string out;
    std::vector<char> in(1 << 18);
    auto next = SocketViewer::Clock::now();
    while (!stop_) {
      const auto now = SocketViewer::Clock::now();
      // Requests go as fast as the server takes them, one a millisecond.
      if (now >= next && out.size() < 4096) {
        if (churn_ && requests_ % kChurnEvery == 0) {
          const int k = requests_ / kChurnEvery % 2;
          out += formats[k] + encodings[k];
        }
        out += full;
        ++requests_;
        next = std::max(next + std::chrono::milliseconds(1), now - std::chrono::milliseconds(5));
      }
      if (!out.empty()) {
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n > 0) out.erase(0, static_cast<size_t>(n));
      }
      ssize_t n;
      while ((n = recv(fd, in.data(), in.size(), 0)) > 0)
        bytesRead_ += n;
      if (n == 0) return;
      pollfd p{fd, short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
      poll(&p, 1, 1);
    }
  }

  SocketViewer viewer_;
  bool churn_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytesRead_{0};
  std::atomic<int> requests_{0};
};

// Asks viewer for the 16x16 square at 8,8 again and again while busy() holds, each time only
// after the answer to the last; the waits in milliseconds. A request unanswered within capMs
// ends the series and counts as capMs.
inline std::vector<double> timeSmallUpdates(SocketViewer& viewer, const std::function<bool()>& busy,
                                            int capMs) {
  std::vector<double> waits;
  while (busy()) {
    const auto t0 = SocketViewer::Clock::now();
    viewer.requestUpdate(8, 8, 16, 16, false);
    const bool answered = viewer.readUpdate(capMs);
    waits.push_back(
        std::chrono::duration<double, std::milli>(SocketViewer::Clock::now() - t0).count());
    if (!answered) break;
  }
  return waits;
}

}  // namespace svr::testing

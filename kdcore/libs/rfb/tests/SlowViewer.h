// The viewer's end of a version-5 connection, reading no faster than its link lets it: framed
// messages in, keep-alive syncs answered as they are read (unless told not to), so that a test
// can hold seconds of output in front of a sync.

#pragma once

#include <plat/time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace rfb::testing {

class SlowViewer {
 public:
  // Takes over fd.
  SlowViewer(int fd, int bytesPerSecond) : fd_(fd), rate_(bytesPerSecond) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SlowViewer() { close(fd_); }
  SlowViewer(const SlowViewer&) = delete;
  SlowViewer& operator=(const SlowViewer&) = delete;

  void sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += size_t(n);
    }
  }
  // One framed client message: type and body, in frames of at most 32766 bytes.
  void sendMsg(int type, const std::string& body) {
    std::string payload{char(type >> 8), char(type)};
    payload += body;
    std::string out;
    for (size_t at = 0; at < payload.size() || at == 0; at += 32766) {
      const size_t n = std::min<size_t>(32766, payload.size() - at);
      const bool last = at + n >= payload.size();
      out += char((last ? 0x80 : 0) | n >> 8);
      out += char(n & 0xff);
      out += payload.substr(at, n);
      if (last) break;
    }
    sendRaw(out);
  }

  // Reads what the link lets through by now and answers the syncs in it; the messages that are
  // complete (16-bit type, then the body), in order.
  std::vector<std::string> poll() {
    const int64_t now = plat::monotonicMs();
    if (last_ == 0) last_ = now;
    budget_ = std::min<int64_t>(budget_ + (now - last_) * rate_ / 1000, rate_);
    last_ = now;
    char buf[65536];
    while (budget_ > 0) {
      const ssize_t n = read(fd_, buf, size_t(std::min<int64_t>(budget_, sizeof buf)));
      if (n <= 0) {
        closed_ = closed_ || n == 0;
        break;
      }
      in_.append(buf, size_t(n));
      bytesRead_ += n;
      budget_ -= n;
    }
    std::vector<std::string> got;
    for (;;) {
      if (!greeted_) {
        if (in_.size() < 12) break;
        in_.erase(0, 12);
        greeted_ = true;
        continue;
      }
      // A whole message: its frames up to the last.
      size_t at = 0;
      std::string body;
      bool whole = false;
      while (at + 2 <= in_.size()) {
        const size_t head = uint8_t(in_[at]) << 8 | uint8_t(in_[at + 1]);
        const size_t n = head & 0x7fff;
        if (at + 2 + n > in_.size()) break;
        body += in_.substr(at + 2, n);
        at += 2 + n;
        if (head & 0x8000) {
          whole = true;
          break;
        }
      }
      if (!whole) break;
      in_.erase(0, at);
      const int type = uint8_t(body[0]) << 8 | uint8_t(body[1]);
      if (type == 20 && body[6] == 0) {
        ++syncs_;
        if (answer_) sendMsg(20, body.substr(2, 4) + "\x01");
      }
      if (type == 19) closed_ = true;
      got.push_back(std::move(body));
    }
    return got;
  }
  // Whether syncs are answered from now on.
  void answerSyncs(bool answer) { answer_ = answer; }
  bool closed() const { return closed_; }
  int syncsRead() const { return syncs_; }
  int64_t bytesRead() const { return bytesRead_; }

 private:
  int fd_;
  int64_t rate_;
  int64_t budget_ = 0;
  int64_t last_ = 0;
  int64_t bytesRead_ = 0;
  std::string in_;
  bool greeted_ = false;
  bool closed_ = false;
  bool answer_ = true;
  int syncs_ = 0;
};

}  // namespace rfb::testing

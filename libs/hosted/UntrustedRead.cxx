/*
 * Reads len bytes from in into out, taking them in 64 KiB steps whenever the stream holds fewer
 * unread bytes than len.
 */
#include <hosted/UntrustedRead.h>

#include <algorithm>
#include <vector>

namespace hosted {

namespace {
constexpr int kReadStep = 64 * 1024;
}

void readUntrustedBytes(rdr::InStream& in, plat::MBuf<unsigned char>& out, int len) {
  // Enough is already unread, so one direct read fills out.
  if (len <= in.nUnread()) {
    in.readMBuf(out, len);
    return;
  }
  std::vector<unsigned char> bytes;
  while (static_cast<int>(bytes.size()) < len) {
    const int step = std::min(kReadStep, len - static_cast<int>(bytes.size()));
    const size_t at = bytes.size();
    bytes.resize(at + step);
    in.readBytes(bytes.data() + at, step);
  }
  out.assign(len, bytes.data());
}

}  // namespace hosted

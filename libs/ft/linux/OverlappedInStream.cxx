#include <ft/linux/OverlappedInStream.h>

#include <rdr/Exception.h>

#include <plat/Exception.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ft {

OverlappedInStream::OverlappedInStream(plat::Handle file_, const plat::FileVersion& opened_,
                                       Named named_, uint64_t startOffset, uint64_t size_)
    : file(std::move(file_)),
      opened(opened_),
      named(std::move(named_)),
      buffer(new uint8_t[kBufferSize]),
      offset(startOffset),
      size(size_) {
  ptr = end = checkpointPtr = buffer.get();
}

OverlappedInStream::~OverlappedInStream() = default;

int OverlappedInStream::pos() {
  // Positions are ints; only differences between them are used.
  return int(dropped + uint64_t(ptr - buffer.get()));
}

void OverlappedInStream::checkWhole() {
  // One byte more than announced means the file grew: it is not sent on.
  uint8_t extra;
  ssize_t n;
  do {
    n = pread(file.fd(), &extra, 1, off_t(size));
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw plat::SystemException("ReadFile", errno);
  if (n > 0) throw plat::FileChanged();
  opened.checkUnchanged(file.fd(), named());
}

bool OverlappedInStream::overrun(int nBytes) {
  if (end - ptr >= std::min(nBytes, kBufferSize) || (eof && ptr < end)) return true;
  uint8_t* const start = buffer.get();
  if (checkpointPtr != start) {
    const ptrdiff_t gone = checkpointPtr - start;
    memmove(start, checkpointPtr, size_t(end - checkpointPtr));
    dropped += uint64_t(gone);
    checkpointPtr -= gone;
    ptr -= gone;
    end -= gone;
  }
  while (!eof && end < start + kBufferSize) {
    if (offset >= size) {
      checkWhole();
      eof = true;
      break;
    }
    const size_t room = size_t(start + kBufferSize - end);
    const ssize_t n = pread(file.fd(), const_cast<uint8_t*>(end),
                            size_t(std::min<uint64_t>(room, size - offset)), off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw plat::SystemException("ReadFile", errno);
    }
    // Shorter than announced.
    if (n == 0) throw plat::FileChanged();
    offset += uint64_t(n);
    if (offset == size) {
      checkWhole();
      eof = true;
    }
    end += n;
    // One read per refill is enough to keep the upload going; the next refill reads on.
    break;
  }
  if (ptr < end) return true;
  throw rdr::EndOfStream("End of overlapped IO stream");
}

}  // namespace ft

#include <ft/linux/OverlappedInStream.h>

#include <rdr/Exception.h>

#include <plat/Exception.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ft {

OverlappedInStream::OverlappedInStream(plat::Handle file_, uint64_t startOffset)
    : file(std::move(file_)), buffer(new uint8_t[kBufferSize]), offset(startOffset) {
  ptr = end = checkpointPtr = buffer.get();
}

OverlappedInStream::~OverlappedInStream() = default;

int OverlappedInStream::pos() {
  // Positions are ints; only differences between them are used.
  return int(dropped + uint64_t(ptr - buffer.get()));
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
    const ssize_t n = pread(file.fd(), const_cast<uint8_t*>(end), size_t(start + kBufferSize - end),
                            off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw plat::SystemException("ReadFile", errno);
    }
    if (n == 0) {
      eof = true;
      break;
    }
    end += n;
    offset += uint64_t(n);
    // One read per refill is enough to keep the upload going; the next refill reads on.
    break;
  }
  if (ptr < end) return true;
  throw rdr::EndOfStream("End of overlapped IO stream");
}

}  // namespace ft

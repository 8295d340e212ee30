/*
 * Implements buffered input over a single buffer from start to start + bufSize, in which ptr..end
 * is the unread window and checkpointPtr marks the oldest byte still kept. overrun first drops
 * everything before the checkpoint by moving the kept bytes to the front, then calls readData
 * until the request is met or the source yields nothing. saveUnread and restoreUnread carry unread
 * bytes over to another stream. traceDump prints chunks as hex.
 */
#include <rdr/BufferedInStream.h>

#include <rdr/OutStream.h>

#include <plat/String.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rdr {

namespace {
constexpr int kDefaultBufSize = 16800;
}

BufferedInStream::BufferedInStream(int size) : bufSize(size < 0 ? kDefaultBufSize : size) {
  // A size of 0 leaves start null, so all window pointers are null.
  if (bufSize > 0) start = new uint8_t[bufSize];
  ptr = end = checkpointPtr = start;
}

BufferedInStream::BufferedInStream(BufferedInStream&& other) noexcept
    : offset(other.offset),
      bufSize(other.bufSize),
      start(other.start),
      secure(other.secure),
      trace(other.trace) {
  ptr = other.ptr;
  end = other.end;
  checkpointPtr = other.checkpointPtr;
  checkpointPos = other.checkpointPos;
  rewindable = other.rewindable;
  // Leaves the source with no buffer and size 0, so its destructor frees nothing.
  other.start = nullptr;
  other.bufSize = 0;
  other.ptr = other.end = other.checkpointPtr = nullptr;
}

BufferedInStream::~BufferedInStream() {
  freeBuffer();
}

void BufferedInStream::freeBuffer() {
  if (start && secure) plat::secureZero(start, bufSize);
  delete[] start;
  start = nullptr;
}

bool BufferedInStream::overrun(int nBytes) {
  if (checkpointPtr != start) {
    ptrdiff_t gone = checkpointPtr - start;
    memmove(start, checkpointPtr, end - checkpointPtr);
    // offset grows by the bytes dropped, so pos() is unchanged. Example: checkpoint at 100 and ptr
    // at 150 become 0 and 50, and offset goes up by 100.
    offset = posAdd(offset, gone);
    checkpointPtr -= gone;
    ptr -= gone;
    end -= gone;
  }
  const uint8_t* limit = start + bufSize;
  // The request is capped by the room behind ptr. With bufSize 16800, ptr at 16000 and nBytes
  // 2000, want is 800.
  ptrdiff_t want = std::min<ptrdiff_t>(nBytes, limit - ptr);
  while (end - ptr < want) {
    uint8_t* to = start + (end - start);
    int n = readData(to, static_cast<int>(limit - end));
    // Returns false when the source would block; the bytes already read stay buffered.
    if (n == 0) return false;
    if (trace) traceDump(" <-- ", to, n);
    end += n;
  }
  return true;
}

void BufferedInStream::saveUnread(OutStream& out) {
  int n = nUnread();
  out.writeU32(static_cast<uint32_t>(n));
  out.writeBytes(ptr, n);
}

void BufferedInStream::restoreUnread(InStream& in) {
  uint32_t n = in.readU32();
  // A zero count, or one with the top bit set, restores nothing.
  if (n == 0 || (n & 0x80000000u)) return;
  // Restored bytes are appended behind end, so they must fit in the room left there.
  if (!start || n > static_cast<uint32_t>(start + bufSize - end))
    throw plat::Exception("Too much data for InStream buffer");
  uint8_t* to = start + (end - start);
  in.readBytes(to, static_cast<int>(n));
  end += n;
}

void BufferedNonBlockableInStream::setNonBlocking(bool nb) {
  nonBlocking = nb;
  setCheckpoint();
  if (nb) rewindable = true;
}

void traceDump(const char* marker, const uint8_t* data, int len) {
  char line[128];
  // Prints 16 bytes per line, gapped after every fourth byte. The first line starts with the
  // marker and later lines with the hex offset, and each line ends with the bytes as printable
  // ASCII, dots for the rest.
  for (int off = 0; off < len; off += 16) {
    int n = 0;
    if (off == 0)
      n += snprintf(line, sizeof line, "%s", marker);
    else
      n += snprintf(line, sizeof line, "%04x ", off);
    char text[17];
    for (int i = 0; i < 16; ++i) {
      if (off + i < len) {
        uint8_t c = data[off + i];
        n += snprintf(line + n, sizeof line - n, "%02x ", c);
        text[i] = c >= 32 && c <= 126 ? static_cast<char>(c) : '.';
      } else {
        n += snprintf(line + n, sizeof line - n, "   ");
        text[i] = '\0';
      }
      if (i % 4 == 3) n += snprintf(line + n, sizeof line - n, " ");
    }
    text[std::min(16, len - off)] = '\0';
    fprintf(stderr, "%s%s\n", line, text);
  }
  fflush(stderr);
}

}  // namespace rdr

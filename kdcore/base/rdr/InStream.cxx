/*
 * The base input stream: readers consume bytes between ptr and end, and when they run out they
 * call check, which asks the subclass's overrun for more. A rewindable stream keeps the bytes from
 * its checkpoint on. When data is incomplete, check rewinds to the checkpoint and throws
 * BlockException (or returns false), and the caller restarts the whole unit once more data has
 * arrived. A non-rewindable stream moves its checkpoint at every check instead. The block, string,
 * line, LEB128 and other readers all go through check piece by piece, so any of them may end in a
 * would-block, an end of stream or an end of message.
 */
#include <rdr/InStream.h>

#include <rdr/OutStream.h>

#include <plat/DString.h>
#include <plat/MBuf.h>
#include <plat/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace rdr {

namespace {

// The longest string a reader accepts whatever its caller allows: length + 1 must fit an int.
constexpr unsigned kMaxStringLength = INT_MAX - 1;
// A string buffer grows with the bytes that have arrived, never ahead of them by more than this.
constexpr int kStringChunk = 65536;
constexpr int kDefaultMaxLine = 0x40000;

// A NUL-terminated buffer that grows as bytes arrive, so that a length taken from the wire
// costs memory only once its bytes are there.
class GrowingText {
 public:
  explicit GrowingText(int expected) : expected_(expected) {}

  void append(const uint8_t* p, int n) {
    if (len_ + n + 1 > cap_) {
      // Grows to at least the bytes so far, doubling from one chunk but never beyond the announced
      // length. Expecting 200000 bytes, a first piece of 1000 gets 65536, then 131072, then
      // 200001.
      int want = std::max(len_ + n + 1, std::min(expected_ + 1, std::max(cap_ * 2, kStringChunk)));
      std::unique_ptr<char[]> grown(new char[want]);
      if (len_) memcpy(grown.get(), buf_.get(), len_);
      buf_ = std::move(grown);
      cap_ = want;
    }
    memcpy(buf_.get() + len_, p, n);
    len_ += n;
  }

  bool hasNul() const { return len_ > 0 && memchr(buf_.get(), 0, len_) != nullptr; }

  plat::String take(bool repairUtf8) {
    // Nothing appended: no buffer was ever made.
    if (!buf_) return plat::String("");
    buf_[len_] = '\0';
    if (repairUtf8 && !plat::isValidUtf8(buf_.get(), buf_.get() + len_))
      return plat::makeValidUtf8(buf_.get(), buf_.get() + len_);
    return plat::String::adopt(buf_.release());
  }

 private:
  std::unique_ptr<char[]> buf_;
  int len_ = 0;
  int cap_ = 0;
  int expected_;
};

}  // namespace

InStream::~InStream() = default;

void InStream::throwEnd() {
  throw EndOfStream("End of IO stream");
}

void InStream::setCheckpoint() {
  checkpointPos = pos();
  checkpointPtr = ptr;
}

void InStream::rewind() {
  if (!rewindable) throw plat::Exception("Attempt to rewind a non-rewindable stream");
  ptr = checkpointPtr;
}

void InStream::reposition(int newPos) {
  // Unsigned subtraction keeps the distance right when positions wrap past INT_MAX. Checkpoint 100
  // and target 150 give 50; target 90 gives -10 and throws.
  int ahead =
      static_cast<int>(static_cast<uint32_t>(newPos) - static_cast<uint32_t>(checkpointPos));
  if (ahead < 0) throw plat::Exception("Can't reposition before checkpoint");
  rewind();
  while (ahead > 0) {
    if (ptr == end) check(true, 1);
    int n = std::min(ahead, nUnread());
    ptr += n;
    ahead -= n;
  }
}

bool InStream::check(bool wait, int nBytes) {
  if (!rewindable) setCheckpoint();
  bool ready;
  try {
    ready = overrun(nBytes);
  } catch (BlockException&) {
    ready = false;
  }
  if (ready) {
    // overrun claimed data but produced none.
    if (ptr == end) throw plat::Exception("InStream overrun: buffer size exceeded");
    return true;
  }
  if (rewindable) rewind();
  if (wait) throw BlockException();
  return false;
}

const uint8_t* InStream::readContiguous(void* scratch, int len) {
  if (end - ptr < len) check(true, len);
  if (end - ptr >= len) {
    const uint8_t* p = ptr;
    ptr += len;
    return p;
  }
  // Not contiguous, as across a frame boundary: copied piecewise into scratch, which must hold len
  // bytes.
  readBytes(scratch, len);
  return static_cast<const uint8_t*>(scratch);
}

void InStream::readBytes(void* buf, int len) {
  auto* out = static_cast<uint8_t*>(buf);
  while (len > 0) {
    if (ptr == end) check(true, 1);
    int n = std::min(len, nUnread());
    memcpy(out, ptr, n);
    ptr += n;
    out += n;
    len -= n;
  }
}

void InStream::readMBuf(plat::MBuf<unsigned char>& out, int len) {
  if (len <= 0) {
    out.clear();
    return;
  }
  out.resize(len);
  readBytes(out.buf, len);
}

void InStream::skip(int n) {
  while (n > 0) {
    if (ptr == end) check(true, 1);
    int k = std::min(n, nUnread());
    ptr += k;
    n -= k;
  }
}

Span InStream::readSpan(int n) {
  PLAT_ASSERT(nUnread() >= n);
  Span s{std::max(n, 0), ptr};
  ptr += s.length;
  return s;
}

const uint8_t* InStream::readItems(int itemSize, int* nItems, bool wait) {
  PLAT_ASSERT(*nItems > 0);
  // itemSize 4, 10 bytes unread, 5 items asked: 2 whole items are returned and ptr moves 8. Fewer
  // than 4 bytes in the buffer give null.
  if (end - ptr < itemSize && !check(wait, itemSize)) return nullptr;
  int whole = nUnread() / itemSize;
  if (whole == 0) return nullptr;
  *nItems = std::min(*nItems, whole);
  const uint8_t* p = ptr;
  ptr += *nItems * itemSize;
  return p;
}

const uint8_t* InStream::readItemsOrCopy(void* scratch, int itemSize, int* nItems) {
  if (const uint8_t* p = readItems(itemSize, nItems, true)) return p;
  readBytes(scratch, itemSize);
  *nItems = 1;
  return static_cast<const uint8_t*>(scratch);
}

int InStream::available(int n, bool wait) {
  if (ptr == end && !check(wait, 1)) return 0;
  return std::min(n, nUnread());
}

int InStream::readFixedString(char* buf, int len) {
  readBytes(buf, len);
  const void* nul = len > 0 ? memchr(buf, 0, len) : nullptr;
  // The index of the first NUL in the len bytes, or -1 when there is none.
  return nul ? static_cast<int>(static_cast<const char*>(nul) - buf) : -1;
}

plat::String InStream::readString(unsigned maxLen, bool repairUtf8, bool* hadNul) {
  uint32_t len = readU32();
  // Checked before any byte of the body is read or stored.
  if (len > maxLen || len > kMaxStringLength) throw StringTooLongException();
  return readStringBody(static_cast<int>(len), repairUtf8, hadNul);
}

plat::String InStream::readShortString(bool repairUtf8) {
  return readStringBody(readU8(), repairUtf8);
}

plat::String InStream::readStringBody(int len, bool repairUtf8, bool* hadNul) {
  GrowingText text(len);
  while (len > 0) {
    if (ptr == end) check(true, 1);
    int n = std::min(len, nUnread());
    text.append(ptr, n);
    ptr += n;
    len -= n;
  }
  if (hadNul) *hadNul = text.hasNul();
  return text.take(repairUtf8);
}

void InStream::readStringInto(int len, plat::DString& target, bool repairUtf8) {
  target.clear();
  // Reserves at most one chunk up front, whatever len claims.
  target.reserve(std::min(len, kStringChunk) + 1);
  while (len > 0) {
    if (ptr == end) check(true, 1);
    int n = std::min(len, nUnread());
    target.append(reinterpret_cast<const char*>(ptr), n);
    ptr += n;
    len -= n;
  }
  if (repairUtf8) target.makeValidUtf8();
}

void InStream::readShortSecureString(plat::SecureString& target, bool repairUtf8) {
  // The bytes go into a wiping buffer first: a message that ends early leaves target as it
  // was and no part of the secret behind. The text ends at a NUL, as a C string does.
  const int len = readU8();
  plat::SecretBuf<char> bytes(len + 1);
  readBytes(bytes.buf, len);
  const int n = plat::strLenN(bytes.buf, len);
  if (repairUtf8 && !plat::isValidUtf8(bytes.buf, bytes.buf + n)) {
    plat::String repaired = plat::makeValidUtf8(bytes.buf, bytes.buf + n);
    target.assign(repaired.c_str());
    plat::secureZero(repaired.data(), repaired.length());
    return;
  }
  target.assign(bytes.buf, n);
}

bool InStream::readLine(plat::DString& line, int maxLen, bool* hadNul, bool repairUtf8) {
  // 0 means the default limit.
  if (maxLen == 0) maxLen = kDefaultMaxLine;
  if (hadNul) *hadNul = false;
  line.reserve(64);
  line.clear();
  int stored = 0;
  // Runs until a newline or until stored passes maxLen, so a line of exactly maxLen characters is
  // accepted and one more character throws.
  while (stored <= maxLen) {
    if (ptr == end) {
      try {
        check(true, 1);
      } catch (EndOfStream&) {
        // End of data mid-line returns what was read as the last line; with nothing read it
        // propagates.
        if (stored == 0) throw;
        break;
      } catch (EndOfMsg&) {
        if (stored == 0) throw;
        break;
      }
    }
    uint8_t c = *ptr++;
    // Carriage returns are dropped wherever they occur.
    if (c == '\r') continue;
    if (c == '\n') break;
    if (stored + 2 > line.capacity()) line.reserve(stored + 2);
    line.data()[stored++] = static_cast<char>(c);
    if (c == 0 && hadNul) *hadNul = true;
  }
  line.data()[stored] = '\0';
  if (stored > maxLen) {
    line.clear();
    throw StringTooLongException();
  }
  if (repairUtf8 && !plat::isValidUtf8(line.c_str(), line.c_str() + stored)) {
    plat::String repaired = plat::makeValidUtf8(line.c_str(), line.c_str() + stored);
    line.clear();
    line.append(repaired.c_str());
    // false tells the caller the line was repaired.
    return false;
  }
  return true;
}

unsigned InStream::readUniform(unsigned bound) {
  if (bound == 0) return readU32();
  // threshold is 2^32 mod bound; rejecting values below it leaves an equal share for every
  // remainder. With bound 3 the threshold is 1, so only 0 is redrawn. After 9 draws the last one
  // is used whatever it is.
  uint32_t threshold = (0u - bound) % bound;
  uint32_t v = 0;
  for (int i = 0; i < 9; ++i) {
    v = readU32();
    if (v >= threshold) break;
  }
  return v % bound;
}

bool InStream::pumpTo(OutStream& out, bool throwIfFull) {
  try {
    for (;;) {
      // out is flushed before its room is measured.
      out.flush();
      int space = out.spaceLeft();
      if (space <= 0) {
        if (throwIfFull) throw OutStreamFull();
        return false;
      }
      if (ptr == end && !check(false, 1)) return false;
      int n = std::min(space, nUnread());
      out.writeBytes(ptr, n);
      ptr += n;
      // Bytes already handed to out are committed, so a later would-block does not rewind them.
      setCheckpoint();
    }
  } catch (EndOfStream&) {
    // Input ended: all of it was pumped.
    return true;
  } catch (EndOfMsg&) {
    return true;
  }
}

uint64_t InStream::readULeb(int bits) {
  // With bits 32: at most 5 bytes, and the fifth may use only its low 4 bits, so it must be below
  // 16.
  const int maxBytes = (bits + 6) / 7;
  uint64_t v = 0;
  for (int i = 0; i < maxBytes; ++i) {
    uint8_t b = readU8();
    if (i == maxBytes - 1) {
      if (b & 0x80) throw LebException("too many varint bytes");
      int room = bits - 7 * i;
      if (room < 7 && (b >> room) != 0) throw LebException("excess varint precision");
    }
    v |= uint64_t(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) break;
  }
  return v;
}

int64_t InStream::readSLeb(int bits) {
  const int maxBytes = (bits + 6) / 7;
  uint64_t v = 0;
  int shift = 0;
  uint8_t b = 0;
  for (int i = 0; i < maxBytes; ++i) {
    b = readU8();
    if (i == maxBytes - 1) {
      if (b & 0x80) throw LebException("too many varint bytes");
      int room = bits - 7 * i;
      // The bits beyond the width must repeat the sign bit.
      int high = (b & 0x7f) >> (room - 1);
      if (room < 7 && high != 0 && high != (0x7f >> (room - 1)))
        throw LebException("excess varint precision");
    }
    v |= uint64_t(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  // Sign extension from bit 6 of the last byte: the single byte 0x7F gives seven one bits, then
  // all higher bits set, so -1.
  if (shift < 64 && (b & 0x40)) v |= ~uint64_t(0) << shift;
  return static_cast<int64_t>(v);
}

MemInStream::MemInStream(const void* data, int length) {
  start = static_cast<const uint8_t*>(data);
  ptr = checkpointPtr = start;
  // A negative length reads as empty.
  end = start + std::max(length, 0);
}

bool MemInStream::overrun(int) {
  // Memory input has nothing more to fetch.
  throw EndOfStream("End of in-memory input stream");
}

}  // namespace rdr

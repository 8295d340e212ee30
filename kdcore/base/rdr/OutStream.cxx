/*
 * Implements the shared OutStream writers and four writers built on them: MemOutStream, a growing
 * heap buffer with an optional limit; FixedMemOutStream, over a caller's buffer; WrapperOutStream,
 * which borrows another stream's write window; and TextWriter, which keeps a zero byte after its
 * text. The file also holds base64Encode. Every writer fills ptr..end and calls overrun(itemSize,
 * nItems) when it runs short; overrun makes room and returns how many items now fit, or throws.
 * WrapperOutStream must commit its pointer back to the underlying stream before each call on that
 * stream and take the new window after it.
 */
#include <rdr/OutStream.h>

#include <plat/DString.h>
#include <plat/MBuf.h>
#include <plat/utf8.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rdr {

OutStream::~OutStream() = default;

int OutStream::bytesPending() {
  // Only a stream with something below it reports pending bytes, by asking the bottom stream.
  OutStream* bottom = bottomStream();
  return bottom == this ? 0 : bottom->bytesPending();
}

int OutStream::bytesInTransit() {
  OutStream* bottom = bottomStream();
  return bottom == this ? 0 : bottom->bytesInTransit();
}

void OutStream::writeBytes(const void* data, int len) {
  auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    int n = static_cast<int>(end - ptr);
    // With itemSize 1, the count overrun returns is a count of bytes, so the copy proceeds one
    // window at a time.
    if (n <= 0) n = overrun(1, len);
    n = std::min(n, len);
    memcpy(ptr, p, n);
    ptr += n;
    p += n;
    len -= n;
  }
}

void OutStream::skip(int n) {
  while (n > 0) {
    int k = static_cast<int>(end - ptr);
    if (k <= 0) k = overrun(1, n);
    k = std::min(k, n);
    // Skipped bytes are left as they were in the buffer.
    ptr += k;
    n -= k;
  }
}

void OutStream::writeString(const char* text, int len) {
  int n = plat::strLenN(text, len);
  // The U32 length goes first, the layout readString expects.
  writeU32(static_cast<uint32_t>(n));
  writeBytes(text, n);
}

int OutStream::shortStringLength(const char* text) {
  // A text read back repaired may be longer than its 255 bytes on the wire; sent on, it must
  // not end in a broken character.
  return plat::utf8CutLength(text, plat::strLen(text), 255);
}

void OutStream::writeShortString(const char* text) {
  const int n = shortStringLength(text);
  writeU8(static_cast<uint8_t>(n));
  writeBytes(text, n);
}

int OutStream::writeLeb(uint64_t v, bool isSigned, int minBytes, int maxBytes) {
  int n = 1;
  if (isSigned) {
    // The fewest 7-bit groups that hold the value with bit 6 of the last one as its sign.
    int64_t s = static_cast<int64_t>(v);
    // Signed: -64 fits one group (range -64..63), while 64 needs two (range -8192..8191).
    // Unsigned: 300 needs two groups, 0xAC then 0x02.
    while (n < 10 && !(s >= -(int64_t(1) << (7 * n - 1)) && s < (int64_t(1) << (7 * n - 1))))
      ++n;
  } else {
    while (n < 10 && (v >> (7 * n)) != 0)
      ++n;
  }
  // minBytes pads with extra continuation groups up to maxBytes, but never below the count the
  // value needs.
  n = std::max(n, std::min(minBytes, maxBytes));
  // All n bytes are reserved at once, so the groups are written straight into the buffer.
  if (end - ptr < n) overrun(n, 1);
  for (int i = 0; i < n; ++i) {
    // The shift stops at 63 because shifting a 64-bit value by 64 or more is undefined. The signed
    // right shift fills with copies of the sign bit.
    int shift = std::min(7 * i, 63);
    uint64_t group = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(v) >> shift)
                              : (7 * i < 64 ? v >> shift : 0);
    ptr[i] = static_cast<uint8_t>((group & 0x7f) | (i < n - 1 ? 0x80 : 0));
  }
  ptr += n;
  return n;
}

// --- MemOutStream ----------------------------------------------------------------------------

MemOutStream::MemOutStream(int initialSize, int maxSize) : maxSize(std::max(maxSize, 0)) {
  // A negative size means 256, and 0 leaves no buffer until the first write; maxSize 0 means no
  // limit.
  if (initialSize < 0) initialSize = 256;
  if (initialSize > 0) reallocate(initialSize);
}

MemOutStream::~MemOutStream() {
  delete[] start;
}

void MemOutStream::setEnd() {
  // End stops at maxSize, so writes past the limit reach overrun.
  end = start + (maxSize && maxSize < capacity ? maxSize : capacity);
  if (end < ptr) end = ptr;  // after a terminating zero beyond maxSize
}

void MemOutStream::reallocate(int newCapacity) {
  auto* grown = new uint8_t[newCapacity];
  int used = length();
  if (used) memcpy(grown, start, used);
  delete[] start;
  start = grown;
  ptr = start + used;
  capacity = newCapacity;
  setEnd();
}

int MemOutStream::spaceLeft() {
  if (!maxSize) return INT_MAX;
  return std::max(0, static_cast<int>(start + maxSize - ptr));
}

int MemOutStream::overrun(int itemSize, int nItems) {
  int64_t used = length();
  // For example, capacity 256, 250 used and a 10-byte item give max(512, 260) = 512. With maxSize
  // 300 and 295 used the same item throws.
  if (maxSize && used + itemSize > maxSize) throw OutStreamFull();
  int64_t want = std::max<int64_t>(int64_t(capacity) * 2, used + int64_t(itemSize) * nItems);
  want = std::min<int64_t>(want, maxSize ? maxSize : INT_MAX);
  if (want < used + itemSize) throw OutStreamFull();
  if (want > capacity) reallocate(static_cast<int>(want));
  return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
}

void MemOutStream::writeBytes(const void* data, int len) {
  if (len <= 0) return;
  // A single overrun for the whole length lets the data be copied in one piece.
  if (end - ptr < len) overrun(len, 1);
  memcpy(ptr, data, len);
  ptr += len;
}

void MemOutStream::nulTerminate() {
  // An existing trailing zero is not doubled. The zero written here counts in length().
  if (ptr > start && ptr[-1] == 0) return;
  // Growth here follows capacity alone, so the zero may pass maxSize; setEnd then keeps end at
  // ptr.
  if (ptr == start + capacity) reallocate(std::max(capacity * 2, capacity + 1));
  *ptr++ = 0;
  setEnd();
}

void MemOutStream::moveToString(plat::DString& target) {
  int len = length();
  target.clear();
  target.reserve(len + 1);
  target.append(reinterpret_cast<const char*>(start), len);
  // The buffer is freed and the stream left with none, so a later write starts from capacity 0.
  delete[] takeBuffer();
}

void MemOutStream::moveToBuffer(plat::MBuf<unsigned char>& target) {
  // The buffer itself changes hands: the old contents of the target are released (wiped when
  // it is secure) and the target stays as secure as it was.
  bool secure = target.secure;
  target.clear();
  target.size = length();
  target.buf = takeBuffer();
  target.secure = secure;
}

uint8_t* MemOutStream::takeBuffer() {
  uint8_t* buf = start;
  start = ptr = end = nullptr;
  capacity = 0;
  return buf;
}

void MemOutStream::setMaxSize(int newMaxSize) {
  maxSize = std::max(newMaxSize, 0);
  setEnd();
}

// --- FixedMemOutStream -----------------------------------------------------------------------

FixedMemOutStream::FixedMemOutStream(void* buf, int size) {
  // A negative size gives an empty window.
  start = ptr = static_cast<uint8_t*>(buf);
  end = start + std::max(size, 0);
}

int FixedMemOutStream::overrun(int, int) {
  // The buffer never grows, so writing past its end throws.
  throw OutStreamFull();
}

// --- WrapperOutStream ------------------------------------------------------------------------

WrapperOutStream::WrapperOutStream(OutStream* underlying) : out(underlying) {
  // take copies the underlying stream's current window.
  if (out) take();
}

WrapperOutStream::~WrapperOutStream() {
  // Committing hands the bytes written here back to the underlying stream.
  commit();
}

void WrapperOutStream::commit() {
  if (out && ptr) out->setptr(ptr);
  // The window is cleared so that a stale pointer into the underlying stream is never used.
  ptr = end = nullptr;
}

void WrapperOutStream::take() {
  ptr = out->getPtr();
  end = out->getEnd();
}

void WrapperOutStream::setUnderlying(OutStream* underlying) {
  commit();
  out = underlying;
  if (out) take();
}

void WrapperOutStream::writeBytes(const void* data, int len) {
  commit();
  out->writeBytes(data, len);
  take();
}

int WrapperOutStream::length() {
  // The underlying length plus the bytes written here that have not yet been committed.
  return out->length() + static_cast<int>(ptr - out->getPtr());
}

void WrapperOutStream::flush() {
  commit();
  out->flush();
  take();
}

OutStream* WrapperOutStream::bottomStream() {
  return out->bottomStream();
}

int WrapperOutStream::bytesPending() {
  commit();
  int n = out->bytesPending();
  take();
  return n;
}

int WrapperOutStream::spaceLeft() {
  commit();
  int n = out->spaceLeft();
  take();
  return n;
}

bool WrapperOutStream::shutdown() {
  commit();
  bool r = out->shutdown();
  take();
  return r;
}

void WrapperOutStream::setThrowErrors(bool throwErrors) {
  out->setThrowErrors(throwErrors);
}

int WrapperOutStream::overrun(int itemSize, int nItems) {
  // When an item still fits, the answer comes from this window without touching the underlying
  // stream.
  if (end - ptr >= itemSize) return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
  commit();
  int n = out->overrun(itemSize, nItems);
  take();
  return n;
}

// --- TextWriter ------------------------------------------------------------------------------

void TextWriter::terminate() {
  // The zero is written at ptr without advancing, so the next append overwrites it and length()
  // never counts it.
  if (out->getEnd() == out->getPtr()) out->overrun(1, 1);
  *out->getPtr() = 0;
}

TextWriter& TextWriter::append(const char* text, int len) {
  out->writeBytes(text, plat::strLenN(text, len));
  terminate();
  return *this;
}

// Encodes the code point as UTF-8 once and writes it count times; for example, 0xE9 gives 0xC3
// 0xA9. With count 0, only the zero is rewritten.
TextWriter& TextWriter::appendRepeated(int codePoint, int count) {
  if (count > 0) {
    if (codePoint > 0x10FFFF) throw plat::Exception("Unicode out of range");
    uint8_t enc[4];
    int n;
    if (codePoint < 0x80) {
      enc[0] = static_cast<uint8_t>(codePoint);
      n = 1;
    } else if (codePoint < 0x800) {
      enc[0] = static_cast<uint8_t>(0xC0 | codePoint >> 6);
      enc[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
      n = 2;
    } else if (codePoint < 0x10000) {
      enc[0] = static_cast<uint8_t>(0xE0 | codePoint >> 12);
      enc[1] = static_cast<uint8_t>(0x80 | (codePoint >> 6 & 0x3F));
      enc[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
      n = 3;
    } else {
      enc[0] = static_cast<uint8_t>(0xF0 | codePoint >> 18);
      enc[1] = static_cast<uint8_t>(0x80 | (codePoint >> 12 & 0x3F));
      enc[2] = static_cast<uint8_t>(0x80 | (codePoint >> 6 & 0x3F));
      enc[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
      n = 4;
    }
    for (int i = 0; i < count; ++i)
      out->writeBytes(enc, n);
  }
  terminate();
  return *this;
}

TextWriter& TextWriter::appendFormat(const char* fmt, ...) {
  // The first guess is the format's length, and the loop retries with the exact size.
  int guess = plat::strLen(fmt);
  for (;;) {
    if (out->getEnd() - out->getPtr() < guess + 1) out->overrun(guess + 1, 1);
    int room = static_cast<int>(out->getEnd() - out->getPtr());
    va_list args;
    // The argument list is restarted on each pass because vsnprintf consumes it.
    va_start(args, fmt);
    int n = vsnprintf(reinterpret_cast<char*>(out->getPtr()), room, fmt, args);
    va_end(args);
    if (n < 0) throw plat::Exception("TextWriter: bad format");
    // vsnprintf returns the length without its zero, so n < room means the text and its zero both
    // fit. Advancing by n leaves the zero after the text.
    if (n < room) {
      out->setptr(out->getPtr() + n);
      return *this;
    }
    guess = n;  // the exact size is known now
  }
}

// --- base64Encode ----------------------------------------------------------------------------

plat::String base64Encode(const void* data, int len, bool urlSafe) {
  static const char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = urlSafe ? kUrl : kStd;
  auto* in = static_cast<const uint8_t*>(data);
  len = std::max(len, 0);
  // Each 3 bytes, rounded up, become 4 characters, plus 1 for the zero; 4 bytes allocate (6 / 3) *
  // 4 + 1 = 9.
  char* text = new char[(static_cast<size_t>(len) + 2) / 3 * 4 + 1];
  char* o = text;
  int i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[v >> 12 & 63];
    *o++ = alphabet[v >> 6 & 63];
    *o++ = alphabet[v & 63];
  }
  // One leftover byte gives 2 characters and two leftover bytes give 3; the standard alphabet pads
  // to 4 with '=', while the URL-safe form writes no padding.
  if (int left = len - i) {
    uint32_t v = uint32_t(in[i]) << 16 | (left == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[v >> 12 & 63];
    if (left == 2) *o++ = alphabet[v >> 6 & 63];
    if (!urlSafe) {
      if (left == 1) *o++ = '=';
      *o++ = '=';
    }
  }
  *o = '\0';
  return plat::String::adopt(text);
}

plat::String base64Encode(const plat::MBuf<unsigned char>& bytes, bool urlSafe) {
  return base64Encode(bytes.buf, bytes.size, urlSafe);
}

}  // namespace rdr

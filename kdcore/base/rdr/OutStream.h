// The byte-output abstraction: writers put bytes straight into the buffer (ptr..end) and call
// overrun only when it is full; subclasses decide what full means (grow, refuse, write out to a
// sink, cut into frames, compress, hand over to a reader).

#pragma once

#include <rdr/BigEndian.h>
#include <rdr/Exception.h>
#include <rdr/Span.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <climits>
#include <cstdint>

namespace plat {
class DString;
template <typename T>
class MBuf;
}  // namespace plat

namespace rdr {

class OutStream {
 public:
  OutStream() = default;
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;
  virtual ~OutStream();

  virtual void writeBytes(const void* data, int len);
  // Every byte written through this stream.
  virtual int length() = 0;
  virtual void flush() {}
  // The stream at the bottom of a chain of filters.
  virtual OutStream* bottomStream() { return this; }
  // Bytes accepted but not yet delivered by the bottom of the chain.
  virtual int bytesPending();
  // Bytes the bottom of the chain has delivered that its peer has not taken yet (a socket's send
  // queue, an association's unacknowledged data); 0 where that is unknown.
  virtual int bytesInTransit();
  // Bytes that can still be accepted; INT_MAX when unlimited.
  virtual int spaceLeft() = 0;
  // Asks the sink to close its sending side once drained.
  virtual bool shutdown() { return false; }
  virtual void setThrowErrors(bool) {}
  // Makes room for at least one item of itemSize bytes (or throws); returns how many whole items
  // now fit, at most nItems.
  virtual int overrun(int itemSize, int nItems) = 0;

  void writeU8(uint8_t v) {
    if (ptr == end) overrun(1, 1);
    *ptr++ = v;
  }
  void writeU16(uint16_t v) {
    if (end - ptr < 2) overrun(2, 1);
    storeU16(ptr, v);
    ptr += 2;
  }
  void writeU32(uint32_t v) {
    if (end - ptr < 4) overrun(4, 1);
    storeU32(ptr, v);
    ptr += 4;
  }
  void writeU64(uint64_t v) {
    if (end - ptr < 8) overrun(8, 1);
    storeU64(ptr, v);
    ptr += 8;
  }
  void writeS8(int8_t v) { writeU8(static_cast<uint8_t>(v)); }
  void writeS16(int16_t v) { writeU16(static_cast<uint16_t>(v)); }
  void writeS32(int32_t v) { writeU32(static_cast<uint32_t>(v)); }
  void writeS64(int64_t v) { writeU64(static_cast<uint64_t>(v)); }

  // LEB128: 7 bits a byte, low group first, bit 7 set on all but the last byte; padded to
  // minBytes (at most 10; the 16-bit forms at most 3, the 32-bit forms at most 5). Return the
  // number of bytes written. The signed forms write the shortest sign-extended encoding.
  int writeULeb(uint64_t v, int minBytes = 1) { return writeLeb(v, false, minBytes, 10); }
  int writeULeb16(uint16_t v, int minBytes = 1) { return writeLeb(v, false, minBytes, 3); }
  int writeULeb32(uint32_t v, int minBytes = 1) { return writeLeb(v, false, minBytes, 5); }
  int writeSLeb(int64_t v, int minBytes = 1) {
    return writeLeb(static_cast<uint64_t>(v), true, minBytes, 10);
  }
  int writeSLeb16(int16_t v, int minBytes = 1) {
    return writeLeb(static_cast<uint64_t>(int64_t(v)), true, minBytes, 3);
  }
  int writeSLeb32(int32_t v, int minBytes = 1) {
    return writeLeb(static_cast<uint64_t>(int64_t(v)), true, minBytes, 5);
  }

  // Advances ptr by n bytes without writing them (space to be filled in later).
  void skip(int n);
  void setptr(uint8_t* p) {
    PLAT_ASSERT(p >= ptr && p <= end);
    ptr = p;
  }
  uint8_t* getPtr() const { return ptr; }
  uint8_t* getEnd() const { return end; }

  // U32 byte count (the text bounded by len and by its NUL; 0 for null), then the bytes.
  void writeString(const char* text, int len = -1);
  // U8 byte count (at most 255: a longer text is cut before the character that would pass
  // them), then the bytes.
  void writeShortString(const char* text);
  // The bytes of text that writeShortString sends.
  static int shortStringLength(const char* text);

 protected:
  uint8_t* ptr = nullptr;
  uint8_t* end = nullptr;

 private:
  int writeLeb(uint64_t v, bool isSigned, int minBytes, int maxBytes);
};

// A growable buffer in memory; maxSize 0 means unlimited.
class MemOutStream : public OutStream {
 public:
  explicit MemOutStream(int initialSize = -1, int maxSize = 0);
  ~MemOutStream() override;

  int length() override { return static_cast<int>(ptr - start); }
  int spaceLeft() override;
  int overrun(int itemSize, int nItems) override;
  // The whole block must fit: a bounded stream refuses it as a whole.
  void writeBytes(const void* data, int len) override;

  const uint8_t* data() const { return start; }
  // Back to empty, keeping the buffer.
  void clear() { ptr = start; }
  // Adds a zero byte unless the data already ends with one (allowed one byte beyond maxSize).
  void nulTerminate();
  // Hands the bytes to the target; the stream is left without a buffer.
  void moveToString(plat::DString& target);
  // Returns the buffer (new[]) to the caller, who owns it from then on.
  void moveToBuffer(plat::MBuf<unsigned char>& target);
  uint8_t* takeBuffer();
  void setMaxSize(int maxSize);

 private:
  void reallocate(int newCapacity);
  void setEnd();

  uint8_t* start = nullptr;
  int capacity = 0;
  int maxSize;
};

// Writes into a caller's fixed buffer; never grows.
class FixedMemOutStream : public OutStream {
 public:
  FixedMemOutStream(void* buf, int size);

  int length() override { return static_cast<int>(ptr - start); }
  int spaceLeft() override { return static_cast<int>(end - ptr); }
  int overrun(int itemSize, int nItems) override;

 protected:
  uint8_t* start;
};

// A pass-through whose ptr and end point into the underlying stream's own buffer, so writing
// through it costs nothing extra; the underlying stream can be replaced while it is in use.
// Meanwhile only this wrapper moves the underlying stream's write position: whoever drives the
// sink below only sends what is pending (BufferedOutStream::writePending).
class WrapperOutStream : public OutStream {
 public:
  explicit WrapperOutStream(OutStream* underlying = nullptr);
  ~WrapperOutStream() override;

  void setUnderlying(OutStream* underlying);
  OutStream* getUnderlying() const { return out; }

  void writeBytes(const void* data, int len) override;
  int length() override;
  void flush() override;
  OutStream* bottomStream() override;
  int bytesPending() override;
  int spaceLeft() override;
  bool shutdown() override;
  void setThrowErrors(bool throwErrors) override;
  int overrun(int itemSize, int nItems) override;

 private:
  void commit();
  void take();

  OutStream* out;
};

// Builds text in an output stream, keeping a zero byte after it (not counted) so the buffer
// reads as a C string at any time.
class TextWriter {
 public:
  explicit TextWriter(OutStream* out) : out(out) {}

  TextWriter& append(const char* text, int len = -1);
  // count copies of a code point, UTF-8 encoded.
  TextWriter& appendRepeated(int codePoint, int count);
  TextWriter& appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  void terminate();

  OutStream* out;
};

// RFC 4648 Base64; urlSafe uses '-' and '_' and no padding.
plat::String base64Encode(const void* data, int len, bool urlSafe = false);
plat::String base64Encode(const plat::MBuf<unsigned char>& bytes, bool urlSafe = false);

}  // namespace rdr

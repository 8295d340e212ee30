// The byte-input abstraction: a buffer (ptr..end) filled by a subclass through overrun, big-endian
// in-line readers, and checkpoints for restartable parsing over non-blocking sources.
//
// A reader marks a checkpoint at the start of a unit and reads it with waiting readers. When the
// data runs out, a rewindable stream goes back to the checkpoint and throws BlockException, and
// the same reader runs again once more data has arrived.

#pragma once

#include <rdr/BigEndian.h>
#include <rdr/Exception.h>
#include <rdr/Span.h>

#include <plat/Assertion.h>
#include <plat/String.h>

#include <cstddef>
#include <cstdint>

namespace plat {
class DString;
template <typename T>
class MBuf;
}  // namespace plat

namespace rdr {

class OutStream;

class InStream {
 public:
  InStream() = default;
  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;
  virtual ~InStream();

  // Absolute stream position of ptr.
  virtual int pos() = 0;
  virtual void setCheckpoint();
  virtual void rewind();
  virtual void reposition(int pos);
  virtual bool atEnd() { return false; }
  // Throws what a read past the last byte throws, for an owner that ends the connection at the
  // peer's end without reading up to it: EndOfStream unless the stream knows the end's cause.
  [[noreturn]] virtual void throwEnd();

  // Makes bytes readable: true when at least one is (not necessarily nBytes). When the source
  // would block the stream goes back to its checkpoint, then throws (wait) or returns false.
  bool check(bool wait, int nBytes);

  uint8_t readU8() {
    if (ptr == end) check(true, 1);
    return *ptr++;
  }
  uint16_t readU16() { return loadU16(take<2>()); }
  uint32_t readU32() { return loadU32(take<4>()); }
  uint64_t readU64() { return loadU64(take<8>()); }
  int8_t readS8() { return static_cast<int8_t>(readU8()); }
  int16_t readS16() { return static_cast<int16_t>(readU16()); }
  int32_t readS32() { return static_cast<int32_t>(readU32()); }
  int64_t readS64() { return static_cast<int64_t>(readU64()); }

  // LEB128 values of at most 3 (16-bit), 5 (32-bit) or 10 (64-bit) bytes; a longer encoding or
  // bits beyond the width throw LebException.
  uint16_t readULeb16() { return static_cast<uint16_t>(readULeb(16)); }
  uint32_t readULeb32() { return static_cast<uint32_t>(readULeb(32)); }
  uint64_t readULeb64() { return readULeb(64); }
  int16_t readSLeb16() { return static_cast<int16_t>(readSLeb(16)); }
  int32_t readSLeb32() { return static_cast<int32_t>(readSLeb(32)); }
  int64_t readSLeb64() { return readSLeb(64); }

  // len bytes: in place when they are buffered, else copied into scratch.
  const uint8_t* readContiguous(void* scratch, int len);
  void readBytes(void* buf, int len);
  void readMBuf(plat::MBuf<unsigned char>& out, int len);
  void skip(int n);

  void setptr(const uint8_t* p) {
    PLAT_ASSERT(p >= ptr && p <= end);
    ptr = p;
  }
  const uint8_t* getPtr() const { return ptr; }
  const uint8_t* getEnd() const { return end; }
  int nUnread() const { return static_cast<int>(end - ptr); }

  // n bytes that are already buffered, in place.
  Span readSpan(int n);
  // As many whole items (at most *nItems) as are buffered, in place; null when not even one is.
  const uint8_t* readItems(int itemSize, int* nItems, bool wait);
  const uint8_t* readItemsOrCopy(void* scratch, int itemSize, int* nItems);
  // Buffered bytes, at most n, after making one readable; 0 when that would block.
  int available(int n, bool wait);

  // Exactly len bytes; returns the index of the first zero byte, or -1.
  int readFixedString(char* buf, int len);
  // U32 length, then the bytes. The length is checked against maxLen before anything else.
  // The text ends at a zero byte; hadNul (when given) tells whether one was there, so that a
  // name from a peer is refused whole rather than taken as the part before it.
  plat::String readString(unsigned maxLen, bool repairUtf8 = true, bool* hadNul = nullptr);
  plat::String readShortString(bool repairUtf8 = true);
  plat::String readStringBody(int len, bool repairUtf8 = true, bool* hadNul = nullptr);
  void readStringInto(int len, plat::DString& target, bool repairUtf8 = true);
  void readShortSecureString(plat::SecureString& target, bool repairUtf8 = true);
  // One line up to LF (CR dropped); maxLen 0 means 262144. False when it was repaired to UTF-8.
  bool readLine(plat::DString& line, int maxLen, bool* hadNul = nullptr, bool repairUtf8 = true);

  // An unbiased draw below bound from a stream of random bytes; bound 0 gives a raw U32.
  unsigned readUniform(unsigned bound);

  // Moves what can be read without blocking into out; true at the end of the input.
  bool pumpTo(OutStream& out, bool throwIfFull);

 protected:
  // Tries to make nBytes readable; false when that would block. Called only through check.
  virtual bool overrun(int nBytes) = 0;

  const uint8_t* ptr = nullptr;
  const uint8_t* end = nullptr;
  const uint8_t* checkpointPtr = nullptr;
  int checkpointPos = 0;
  bool rewindable = true;

 private:
  template <int N>
  const uint8_t* take() {
    if (end - ptr >= N) {
      const uint8_t* p = ptr;
      ptr += N;
      return p;
    }
    return readContiguous(scratch_, N);
  }
  uint64_t readULeb(int bits);
  int64_t readSLeb(int bits);

  uint8_t scratch_[8];
};

// An input stream over a caller-owned block of memory.
class MemInStream : public InStream {
 public:
  MemInStream(const void* data, int length);

  int pos() override { return static_cast<int>(ptr - start); }
  bool atEnd() override { return ptr == end; }

 protected:
  bool overrun(int nBytes) override;

  const uint8_t* start;
};

}  // namespace rdr

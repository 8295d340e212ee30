// An owned copy of a shell item id list: records that each start with a 16-bit little-endian
// byte count (the count included), ended by a record whose count is 0. Lists come from other
// programs (dropped or pasted items), so every walk is bounded by the bytes there are.
#pragma once

#include <plat/MBuf.h>

#include <cstdint>

namespace os {

class ItemIdList {
 public:
  ItemIdList() = default;
  explicit ItemIdList(const uint8_t* bytes, int maxLen = -1) { assign(bytes, maxLen); }

  // The size of the list at bytes, its terminator included, reading no more than maxLen bytes
  // (-1: unbounded). last receives the last record with a non-zero count (null for an empty
  // list). Throws plat::Exception "ITEMIDLIST buffer overrun".
  static int size(const uint8_t* bytes, int maxLen = -1, const uint8_t** last = nullptr);

  // A copy of the list at bytes; null empties the buffer.
  void assign(const uint8_t* bytes, int maxLen = -1);
  // The other list follows this one's records; on an empty buffer, as assign.
  void append(const uint8_t* bytes, int maxLen = -1);
  // tail := the last record and a terminator; this list is cut before it. Without a record,
  // tail becomes empty.
  void splitLast(ItemIdList& tail);

  // Holds only the terminator (or nothing).
  bool isEmpty() const;
  int byteSize() const;
  const uint8_t* data() const { return bytes_.buf; }
  // Wiped before the memory is freed or reused.
  void setSecure(bool on) { bytes_.secure = on; }

 private:
  plat::MBuf<uint8_t> bytes_;
};

}  // namespace os

/*
 * Reads, copies, joins and splits item id lists, with size as the one bounded walk the other
 * methods rely on. The walk also reports the last non-empty record, which splitLast cuts at.
 * append drops this list's terminator so that the other list's records and terminator follow
 * directly.
 */
#include <os/ItemIdList.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <cstring>

namespace os {

namespace {

int countAt(const uint8_t* p) {
  // Little-endian: the bytes 0x14 0x00 give 20.
  return p[0] | (p[1] << 8);
}

}  // namespace

int ItemIdList::size(const uint8_t* bytes, int maxLen, const uint8_t** last) {
  if (last) *last = nullptr;
  int64_t pos = 0;
  for (;;) {
    // A count must lie within the bytes there are before it is read.
    if (maxLen >= 0 && pos + 2 > maxLen) throw plat::Exception("ITEMIDLIST buffer overrun");
    int cb = countAt(bytes + pos);
    // Example: records of 20 and 14 bytes reach pos 34, whose count is 0, so the size is 36.
    if (cb == 0) return static_cast<int>(pos + 2);
    if (last) *last = bytes + pos;
    pos += cb;
  }
}

void ItemIdList::assign(const uint8_t* bytes, int maxLen) {
  if (!bytes) {
    bytes_.clear();
    return;
  }
  int n = size(bytes, maxLen);
  bytes_.assign(n, bytes);
}

void ItemIdList::append(const uint8_t* bytes, int maxLen) {
  if (!bytes_.buf) {
    assign(bytes, maxLen);
    return;
  }
  PLAT_ASSERT(bytes);
  // The 2-byte terminator is left out; the other list brings its own.
  int size1 = byteSize() - 2;
  PLAT_ASSERT(size1 >= 0);
  int size2 = size(bytes, maxLen);
  plat::MBuf<uint8_t> joined;
  joined.secure = bytes_.secure;
  joined.prepare(size1 + size2);
  memcpy(joined.buf, bytes_.buf, size1);
  memcpy(joined.buf + size1, bytes, size2);
  bytes_.moveAssign(joined);
}

void ItemIdList::splitLast(ItemIdList& tail) {
  PLAT_ASSERT(&tail != this);
  const uint8_t* last = nullptr;
  // The walk is bounded by the buffer's own size.
  if (bytes_.buf) size(bytes_.buf, bytes_.size, &last);
  if (!last) {
    tail.bytes_.clear();
    return;
  }
  int cb = countAt(last);
  tail.bytes_.prepare(cb + 2);
  memcpy(tail.bytes_.buf, last, cb);
  tail.bytes_.buf[cb] = tail.bytes_.buf[cb + 1] = 0;
  // Cut before the record: its count becomes the terminator.
  int offset = static_cast<int>(last - bytes_.buf);
  // Example: a 36-byte list whose last record starts at 20 keeps 22 bytes, and its tail is that
  // 14-byte record plus a terminator.
  bytes_.buf[offset] = bytes_.buf[offset + 1] = 0;
  plat::MBuf<uint8_t> kept;
  kept.secure = bytes_.secure;
  kept.assign(offset + 2, bytes_.buf);
  bytes_.moveAssign(kept);
}

bool ItemIdList::isEmpty() const {
  // Looks only at the first count, not the whole walk.
  return !bytes_.buf || bytes_.size < 2 || countAt(bytes_.buf) == 0;
}

int ItemIdList::byteSize() const {
  return bytes_.buf ? size(bytes_.buf, bytes_.size) : 0;
}

}  // namespace os

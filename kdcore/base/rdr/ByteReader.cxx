/*
 * Reads one block of len bytes from an InStream, possibly over several calls. done counts the
 * bytes copied so far, and the stream's checkpoint moves after each copy so the stream may drop
 * them. When the whole block is already buffered and copying is not forced, read returns a span
 * straight into the stream. readString builds on this for strings with a U32 length prefix,
 * repairing invalid UTF-8.
 */
#include <rdr/ByteReader.h>

#include <plat/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace rdr {

namespace {
// An owned buffer runs ahead of the bytes that have arrived by at most this much.
constexpr int kChunk = 65536;
}  // namespace

void ByteReader::init(InStream* stream, int length, uint8_t* buffer, bool copy) {
  // Calling init again with the same length is a no-op, so a caller retrying after a would-block
  // can repeat it. A different length throws.
  if (len != 0) {
    if (length == len) return;
    throw plat::Exception("ByteReader::init: bad len");
  }
  reset();
  in = stream;
  in->setCheckpoint();
  len = std::max(length, 0);
  data = buffer;
  // Without a caller's buffer, the reader allocates, grows and frees its own.
  ownsData = buffer == nullptr;
  capacity = buffer ? len : 0;
  copyAlways = copy;
}

void ByteReader::reset() {
  if (ownsData) delete[] data;
  in = nullptr;
  data = nullptr;
  capacity = done = len = 0;
  ownsData = copyAlways = false;
}

void ByteReader::ensureCapacity(int needed) {
  if (needed <= capacity) return;
  // Grows to at least needed, by doubling or by at least 64 KiB, but not past len unless more is
  // needed. Example: len 1000000, needed 500 gives 65536. readString's len + 1 for the NUL is
  // allowed.
  int grown = static_cast<int>(std::min<int64_t>(
      std::max(len, needed), std::max<int64_t>({needed, int64_t(capacity) * 2, kChunk})));
  auto* buf = new uint8_t[grown];
  if (done) memcpy(buf, data, done);
  delete[] data;
  data = buf;
  capacity = grown;
}

Span ByteReader::read(bool wait) {
  if (done == 0) {
    // An empty block gets a non-null pointer, so callers can tell it from the null Span that means
    // would block.
    if (len == 0) return Span{0, data ? data : (in ? in->getPtr() : nullptr)};
    int avail = in->available(len, wait);
    if (avail == 0) return Span{};
    // The whole block is buffered, so it is returned in place and done stays 0.
    if (!copyAlways && avail >= len) return in->readSpan(len);
  }
  while (done < len) {
    // On would-block, returns a null Span; done keeps the progress and the next call resumes.
    if (in->nUnread() == 0 && !in->check(wait, 1)) return Span{};
    int n = std::min(in->nUnread(), len - done);
    if (ownsData) ensureCapacity(done + n);
    memcpy(data + done, in->getPtr(), n);
    in->setptr(in->getPtr() + n);
    done += n;
    // The copied bytes are safe here, so the stream may drop them.
    in->setCheckpoint();
  }
  return Span{len, data};
}

plat::String ByteReader::readString(InStream* stream, unsigned maxLen, bool wait) {
  if (len == 0) {
    uint32_t length = stream->readU32();
    // INT_MAX - 1 leaves room for the terminating NUL in an int-sized buffer.
    if (length > maxLen || length > static_cast<uint32_t>(INT_MAX - 1))
      throw StringTooLongException();
    if (length == 0) {
      stream->setCheckpoint();
      return plat::String("");
    }
    // copy = true forces the bytes into an owned buffer, which then becomes the string.
    init(stream, static_cast<int>(length), nullptr, true);
  }
  Span s = read(wait);
  if (!s.data) return plat::String();
  ensureCapacity(len + 1);
  char* text = reinterpret_cast<char*>(data);
  text[len] = '\0';
  int length = len;
  // Clears data so that reset does not delete the text.
  data = nullptr;
  in->setCheckpoint();
  reset();
  if (!plat::isValidUtf8(text, text + length)) {
    plat::String repaired = plat::makeValidUtf8(text, text + length);
    delete[] text;
    return repaired;
  }
  return plat::String::adopt(text);
}

bool ByteReader::skip(bool wait) {
  while (done < len) {
    if (in->nUnread() == 0 && !in->check(wait, 1)) return false;
    int n = std::min(in->nUnread(), len - done);
    in->setptr(in->getPtr() + n);
    done += n;
    in->setCheckpoint();
  }
  return true;
}

const uint8_t* ByteReader::readItems(bool wait, int* nItems) {
  if (!copyAlways && len > 0 && done == 0) {
    // The stream may hand back several items at once when the whole block is there; otherwise one
    // item is read the copying way, with null on would-block.
    if (const uint8_t* p = in->readItems(len, nItems, wait)) return p;
  }
  *nItems = 1;
  return read(wait).data;
}

}  // namespace rdr

/*
 * Gathers plain bytes in buf between a 2-byte length slot and room for the tag. flushRecord fills
 * in the length, lets the subclass seal the record in place and writes it to out. overrun flushes
 * once an item no longer fits, and spaceLeft turns out's free space into plain bytes by charging
 * the overhead of each record. totalPlain counts sealed bytes for length(). tagLen is not part of
 * the serialized state, so both objects need the same one.
 */
#include <crypto/TaggedOutStream.h>

#include <rdr/BigEndian.h>
#include <rdr/InStream.h>

#include <plat/Exception.h>

#include <algorithm>
#include <climits>

namespace crypto {

namespace {
constexpr int kMaxPlain = 65535;
}  // namespace

TaggedOutStream::TaggedOutStream(rdr::OutStream* out, int tagLen, int maxPlain)
    : out(out), maxPlain(0), tagLen(tagLen) {
  if (maxPlain == 0) maxPlain = kDefaultMaxPlain;
  PLAT_ASSERT(maxPlain > 0 && maxPlain <= kMaxPlain);
  setBuffer(maxPlain);
}

TaggedOutStream::~TaggedOutStream() = default;

void TaggedOutStream::setBuffer(int newMaxPlain) {
  maxPlain = newMaxPlain;
  // Layout: 2 length bytes, maxPlain plain bytes, then tagLen tag bytes; resetting ptr drops any
  // waiting bytes.
  buf.resize(tagLen + maxPlain + 2);
  ptr = buf.buf + 2;
  end = buf.buf + 2 + maxPlain;
}

void TaggedOutStream::flushRecord() {
  int len = plainLen();
  if (len == 0) return;
  rdr::storeU16(buf.buf, static_cast<uint16_t>(len));
  bool send = sealRecord(buf.buf);
  // The plain area now holds the sealed bytes: never let them be sealed a second time.
  totalPlain = rdr::posAdd(totalPlain, len);
  ptr = buf.buf + 2;
  // Example: 100 plain bytes and a 16-byte tag write 118 bytes. When sealRecord answers false the
  // record is still counted and its bytes dropped.
  if (send) out->writeBytes(buf.buf, 2 + len + tagLen);
}

void TaggedOutStream::flush() {
  flushRecord();
  out->flush();
}

int TaggedOutStream::overrun(int itemSize, int nItems) {
  // An item larger than a whole record could never fit.
  if (itemSize > maxPlain) throw plat::Exception("TaggedOutStream overrun: max itemSize exceeded");
  flushRecord();
  // After the flush the plain area is empty: maxPlain 6600, itemSize 4 and nItems 5000 give 1650.
  return std::min(nItems, static_cast<int>(end - ptr) / itemSize);
}

int TaggedOutStream::spaceLeft() {
  int space = out->spaceLeft();
  // Unlimited space passes through unchanged.
  if (space == INT_MAX) return INT_MAX;
  // The waiting bytes go out first, in a record that can still take maxPlain - waiting more;
  // then each further record of up to maxPlain bytes costs the overhead once.
  const int64_t overhead = 2 + tagLen;
  int64_t budget = int64_t(space) - plainLen() - overhead;
  if (budget <= 0) return 0;
  // Example: space 1000, maxPlain 100, tagLen 16, 30 waiting: overhead 18, budget 952, room 70,
  // budget 882; 7 full records add 700 and use 826; the 56 left give 38 more, so 808.
  int64_t room = std::min<int64_t>(budget, maxPlain - plainLen());
  budget -= room;
  int64_t full = budget / (maxPlain + overhead);
  room += full * maxPlain;
  budget -= full * (maxPlain + overhead);
  if (budget > overhead) room += budget - overhead;
  return static_cast<int>(std::min<int64_t>(room, INT_MAX));
}

void TaggedOutStream::serializeOut(rdr::OutStream& os) {
  os.writeU32(static_cast<uint32_t>(maxPlain));
  os.writeU32(static_cast<uint32_t>(totalPlain));
  os.writeU32(static_cast<uint32_t>(plainLen()));
  os.writeBytes(buf.buf + 2, plainLen());
}

void TaggedOutStream::serializeIn(rdr::InStream& is) {
  uint32_t newMaxPlain = is.readU32();
  uint32_t newTotal = is.readU32();
  uint32_t n = is.readU32();
  // Both checks come before setBuffer, so a bad state leaves the stream unchanged.
  if (newMaxPlain == 0 || newMaxPlain > kMaxPlain)
    throw plat::Exception("TaggedOutStream: bad maxPlain");
  if (n > newMaxPlain) throw plat::Exception("TaggedOutStream: plainLen exceeds bufSize");
  setBuffer(static_cast<int>(newMaxPlain));
  totalPlain = static_cast<int>(newTotal);
  is.readBytes(buf.buf + 2, static_cast<int>(n));
  ptr = buf.buf + 2 + n;
}

}  // namespace crypto

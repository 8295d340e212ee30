/*
 * Decodes BED bytes into a tree of BedValue objects, and offers two helpers over encoded maps: a
 * log text form and a raw slice of one map value. readValue reads one tag byte and dispatches on
 * it: tags from 0xE0 are composites, those from 0x80 are variable-length values, and the rest are
 * scalars; the top bits give the operand width and the low five bits give the type. Each text read
 * in full is appended to strings_, and a scalar of type 0 refers back to one by its index. Every
 * value checks the nesting depth, and its offset from start_ against limit_, before it is read.
 */
#include <hosted/Bed.h>
#include <hosted/UntrustedRead.h>

#include <plat/time.h>
#include <plat/utf8.h>

#include <rdr/Exception.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace hosted {

namespace {

const char* const kOctetStream = "application/octet-stream";
constexpr int kMaxDepth = 32;
// Every encoded value takes at least two bytes (a tag and an operand, length or count).
constexpr int kMinValueSize = 2;

// Exact matches are accepted without copying; otherwise surrounding spaces and tabs are trimmed
// and the type is lowercased. A type that carries a parameter suffix still fails the comparison.
bool acceptableContentType(const char* type) {
  if (!type) return true;
  if (strcmp(type, kBedMediaType) == 0 || strcmp(type, kOctetStream) == 0) return true;
  std::string t(type);
  const size_t first = t.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  t = t.substr(first, t.find_last_not_of(" \t") - first + 1);
  for (char& c : t)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return t == kBedMediaType || t == kOctetStream;
}

// Widens an operand of 1, 2 or 4 bytes as two's complement; for example, 0xFF at width class 0
// gives (0xFF ^ 0x80) - 0x80 = -1.
int64_t signExtend(uint64_t v, int widthClass) {
  const int bits = 8 << widthClass;
  if (bits == 64) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// The 61-bit operand packs, from the top: a 14-bit year, then 4 bits of month, 5 of day, 5 of
// hour, 6 of minute, 6 of second and 10 of milliseconds, then an 11-bit signed offset in minutes.
// The offset is subtracted so that the result is UTC. Fields out of range make the function return
// false.
bool unpackTime(uint64_t op, int64_t* out) {
  if (op > (uint64_t{1} << 61) - 1) return false;
  const int year = static_cast<int>(op >> 47 & 0x3FFF);
  const int month = static_cast<int>(op >> 43 & 0xF);
  const int day = static_cast<int>(op >> 38 & 0x1F);
  const int hour = static_cast<int>(op >> 33 & 0x1F);
  const int minute = static_cast<int>(op >> 27 & 0x3F);
  const int second = static_cast<int>(op >> 21 & 0x3F);
  const int ms = static_cast<int>(op >> 11 & 0x3FF);
  int offset = static_cast<int>(op & 0x7FF);
  if (offset >= 0x400) offset -= 0x800;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  const int monthDays = month == 2 && plat::isLeapYear(year) ? 29 : kDays[month - 1];
  if (day < 1 || day > monthDays || hour > 23 || minute > 59 || second > 60 || ms >= 1000)
    return false;
  int64_t t = 0;
  // A leap second (60) is built as second 59, and one second is added afterwards.
  if (!plat::tryMakeTime(&t, year, month, day, hour, minute, std::min(second, 59))) return false;
  if (second == 60) t += plat::kTicksPerSecond;
  *out = t + (int64_t{ms} - int64_t{offset} * 60000) * plat::kTicksPerMs;
  return true;
}

// Counts nesting on the reader's depth_ and restores it on every exit, including when an exception
// is thrown.
struct DepthGuard {
  explicit DepthGuard(int& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
  int& depth;
};

}  // namespace

BedReader::BedReader(rdr::InStream& source)
    : own_(nullptr, 0), source_(&source), start_(source.pos()), limit_(maxBedSize.getValue()) {}

BedReader::BedReader(const void* data, int length)
    : own_(data, length), source_(&own_), start_(own_.pos()), limit_(maxBedSize.getValue()) {}

// A value read over a caller's stream is not checked for trailing bytes, because the stream may
// hold more data after it.
BedPtr BedReader::read(const char* contentType, bool wholeMap) {
  if (!acceptableContentType(contentType)) throw BedException("Unknown Content-Type");
  BedPtr value;
  try {
    value = readValue();
  } catch (rdr::EndOfStream&) {
    throw BedException("Truncated BED");
  }
  if (wholeMap) {
    // Throws BedBadType when the value is not a map.
    value->asMap();
    if (source_ == &own_ && !own_.atEnd()) throw BedException("Trailing bytes after BED");
  }
  return value;
}

BedPtr BedReader::readValue() {
  DepthGuard guard(depth_);
  // The depth is raised before this check, so the check allows kMaxDepth levels, counting the
  // outermost value.
  if (depth_ > kMaxDepth) throw BedException("Unsupported nesting");
  if (consumed() >= limit_) throw BedException("BED data too large");
  const uint8_t tag = source_->readU8();
  if (tag >= 0xE0) return readComposite(tag);
  if (tag >= 0x80) return readVariable(tag);
  return readScalar(tag);
}

uint64_t BedReader::readOperand(int widthClass) {
  switch (widthClass) {
    case 0:
      return source_->readU8();
    case 1:
      return source_->readU16();
    case 2:
      return source_->readU32();
    default:
      return source_->readU64();
  }
}

// For example, tag 0x41 gives width class 2 and type 1: a 4-byte signed integer.
BedPtr BedReader::readScalar(uint8_t tag) {
  const int wc = tag >> 5;
  const int type = tag & 0x1F;
  const uint64_t op = readOperand(wc);
  switch (type) {
    case 0:
      // A back-reference must name a text already read; the null entries put in by
      // hideEarlierTexts are refused here as well.
      if (op >= strings_.size() || strings_[op].isNull()) throw BedException("BED decode error");
      return BedPtr(new BedString(strings_[op].c_str()));
    case 1:
      return BedPtr(new BedInt(signExtend(op, wc)));
    case 2:
      if (wc == 3) {
        int64_t t = 0;
        if (!unpackTime(op, &t)) throw BedException("BED decode error");
        return BedPtr(new BedTime(t));
      }
      break;
    case 3:
      if (wc == 0) {
        if (op > 1) throw BedException("BED decode error");
        return BedPtr(new BedBool(op == 1));
      }
      break;
  }
  // An undefined scalar keeps its tag and its operand, re-encoded with the most significant byte
  // first, so that it can be written back byte for byte.
  auto* u = new BedUnknown;
  BedPtr result(u);
  const int n = 1 << wc;
  u->raw.resize(1 + n);
  u->raw.buf[0] = tag;
  for (int i = 0; i < n; ++i)
    u->raw.buf[1 + i] = static_cast<unsigned char>(op >> (8 * (n - 1 - i)));
  return result;
}

void BedReader::readBytes(plat::MBuf<unsigned char>& out, int len) {
  readUntrustedBytes(*source_, out, len);
}

BedPtr BedReader::readVariable(uint8_t tag) {
  // Tags 0x80 to 0xDF give width classes 0 to 2 only, so a length has at most four bytes.
  const int wc = (tag - 0x80) >> 5;
  const int type = tag & 0x1F;
  const uint64_t len = readOperand(wc);
  const uint64_t used = static_cast<uint64_t>(consumed());
  // The length is checked on its own first, so that the sum that follows cannot wrap around.
  if (len >= static_cast<uint64_t>(limit_) || len + used >= static_cast<uint64_t>(limit_))
    throw BedException("BED variable data too large");
  const int n = static_cast<int>(len);
  if (type == 0) {
    plat::MBuf<unsigned char> bytes;
    readBytes(bytes, n);
    const char* begin = reinterpret_cast<const char*>(bytes.buf);
    // Texts are kept as C strings, so an embedded NUL would silently cut them short; such input,
    // or invalid UTF-8, is refused.
    if (n > 0 && (memchr(begin, 0, n) || !plat::isValidUtf8(begin, begin + n)))
      throw BedException("BED decode error");
    strings_.emplace_back(begin ? begin : "", n);
    return BedPtr(new BedString(strings_.back().c_str()));
  }
  if (type == 1) {
    auto* o = new BedOpaque;
    BedPtr result(o);
    readBytes(o->bytes, n);
    return result;
  }
  auto* u = new BedUnknown;
  BedPtr result(u);
  plat::MBuf<unsigned char> bytes;
  readBytes(bytes, n);
  const int head = 1 + (1 << wc);
  u->raw.resize(head + n);
  u->raw.buf[0] = tag;
  for (int i = 1; i < head; ++i)
    u->raw.buf[i] = static_cast<unsigned char>(len >> (8 * (head - 1 - i)));
  if (n > 0) memcpy(u->raw.buf + head, bytes.buf, n);
  return result;
}

BedPtr BedReader::readComposite(uint8_t tag) {
  const int type = tag & 0x1F;
  // The count is itself an encoded value and must be an integer. A negative count becomes a huge
  // unsigned number and fails the bound below.
  const uint64_t count = static_cast<uint64_t>(readValue()->asInt().value);
  const uint64_t used = static_cast<uint64_t>(consumed());
  const uint64_t limit = static_cast<uint64_t>(limit_);
  // Each element is assumed to need about eight bytes when count is compared with the size limit.
  if (count > 0x7ffffffe || count * 8 >= limit || count * 8 + used >= limit)
    throw BedException("BED composite bad length");
  const int n = static_cast<int>(count);
  // Never reserve more than the bytes the source holds could encode, so a large count in a
  // short body cannot make us allocate.
  const size_t reserve = std::min<size_t>(n, std::max(source_->nUnread(), 0) / kMinValueSize);
  if (type == 0) {
    // For a map, count covers keys and values together, so it must be even, and n/2 entries are
    // read.
    if (n % 2) throw BedException("BED map bad length");
    auto* m = new BedMap;
    BedPtr result(m);
    m->entries.reserve(reserve / 2);
    // Duplicates are refused through a set of views into the entries' keys (whose buffers stay
    // put when the vector grows): a search of the entries per key made large maps quadratic.
    std::unordered_set<std::string_view> keys;
    keys.reserve(reserve / 2);
    for (int i = 0; i < n / 2; ++i) {
      BedPtr key = readValue();
      // A key must be a text; any other type throws BedBadType.
      plat::String k(key->asString().c_str());
      if (!keys.insert(std::string_view(k.c_str())).second) throw BedException("BED decode error");
      BedPtr value = readValue();
      m->entries.push_back(BedMap::Entry{std::move(k), std::move(value)});
    }
    return result;
  }
  std::vector<BedPtr> elements;
  elements.reserve(reserve);
  for (int i = 0; i < n; ++i)
    elements.push_back(readValue());
  if (type == 1) {
    auto* s = new BedSeq;
    BedPtr result(s);
    s->elements = std::move(elements);
    return result;
  }
  auto* u = new BedUnknown;
  BedPtr result(u);
  u->type = type;
  u->elements = std::move(elements);
  return result;
}

// Any plat::Exception, including a wrong type or trailing bytes, becomes the placeholder text
// instead of being thrown.
plat::String bedToText(const void* data, int length, const char* contentType, int dataNesting) {
  try {
    BedReader reader(data, length);
    BedPtr value = reader.read(contentType, true);
    rdr::MemOutStream out;
    BedWriter w(out);
    w.dataNesting = dataNesting;
    value->format(w, nullptr);
    return plat::String(reinterpret_cast<const char*>(out.data()), out.length());
  } catch (plat::Exception& e) {
    char buf[plat::Exception::kMessageSize + 32];
    snprintf(buf, sizeof(buf), "<not BED-encoded data: %s>", e.str());
    return plat::String(buf);
  }
}

// The null placeholders shift the indices of later texts to their numbers in the whole document.
void BedReader::hideEarlierTexts(int n) {
  strings_.insert(strings_.begin(), n, plat::String());
}

// Works on the raw bytes so that the returned slice points into data. The slice may hold
// back-references to texts read before it, so the count written to textsBefore can be passed to
// hideEarlierTexts when the slice is decoded.
rdr::Span bedMapRawValue(const void* data, int length, const char* key, int* textsBefore) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // 0xE0 is the composite tag of type 0, a map, with the narrowest width.
  if (length < 1 || bytes[0] != 0xE0) throw BedException("BED data not a map");
  BedReader reader(bytes + 1, length - 1);
  const int64_t count = reader.readValue()->asInt().value;
  if (count < 0 || count % 2) throw BedException("BED decode error");
  rdr::MemInStream& in = reader.ownStream();
  for (int64_t i = 0; i < count / 2; ++i) {
    BedPtr k = reader.readValue();
    const int begin = in.pos();
    // This is written for every entry scanned; the caller sees the value from the entry that
    // matched.
    if (textsBefore) *textsBefore = reader.textCount();
    reader.readValue();
    const int end = in.pos();
    if (strcmp(k->asString().c_str(), key) == 0) return rdr::Span{end - begin, bytes + 1 + begin};
  }
  throw BedException("BED key '%s' not found", key);
}

}  // namespace hosted

/*
 * Encodes, decodes and prints BED documents, trees of typed values: integers, booleans, times,
 * strings, opaque bytes, maps, sequences and unknown items kept for re-emission. Each value writes
 * itself through a BedWriter, which emits a one-byte tag (type in the low five bits, operand width
 * above) followed by a big-endian operand, and remembers strings so a repeat becomes a reference
 * to its first appearance. The same writer, given text, tracks indent and nesting for the readable
 * form that format produces. clone goes through the binary form, and the secret helpers zero their
 * buffers after use.
 */
#include <hosted/Bed.h>

#include <plat/time.h>
#include <plat/utf8.h>

#include <rdr/OutStream.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace hosted {

const char* const kBedMediaType = "application/vnd.kandrel.bed";

// Default 0x1000000, allowed range 0 to 0x7fffffff.
plat::IntParameter maxBedSize("_MaxBedSize", "Largest BED document the cloud client reads",
                              0x1000000, true, nullptr, 0, 0x7fffffff);

namespace {

// Tag byte: low five bits hold the type, bits 5 and 6 the width class, 0x80 marks a
// variable-length value, and 0xE0 marks a composite.
enum { kTypeString = 0, kTypeInt = 1, kTypeTime = 2, kTypeBool = 3, kTypeOpaque = 1 };
enum { kCompositeMap = 0, kCompositeSeq = 1 };

// Class n means 1 << n operand bytes: 300 is class 1 and is written as 0x01 0x2C.
int unsignedWidthClass(uint64_t v) {
  if (v < 0x100) return 0;
  if (v <= 0xFFFF) return 1;
  if (v <= 0xFFFFFFFF) return 2;
  return 3;
}

// The operand is the value's low bytes in two's complement: -200 is class 1, written as 0xFF 0x38.
int signedWidthClass(int64_t v) {
  if (v >= -128 && v <= 127) return 0;
  if (v >= -32768 && v <= 32767) return 1;
  if (v >= INT32_MIN && v <= INT32_MAX) return 2;
  return 3;
}

// Bits from 47 up hold the year, 43 to 46 the month, 38 to 42 the day, 33 to 37 the hour, 27 to 32
// the minute, 21 to 26 the second and 11 to 20 the milliseconds; the low 11 bits stay zero.
uint64_t packTime(int64_t t) {
  tm fields{};
  plat::gmTime(fields, t);
  int64_t ms = t / plat::kTicksPerMs % 1000;
  // For a time before 1970 the remainder is negative, and adding 1000 keeps the milliseconds
  // between 0 and 999.
  if (ms < 0) ms += 1000;
  return uint64_t(fields.tm_year + 1900) << 47 | uint64_t(fields.tm_mon + 1) << 43 |
         uint64_t(fields.tm_mday) << 38 | uint64_t(fields.tm_hour) << 33 |
         uint64_t(fields.tm_min) << 27 | uint64_t(fields.tm_sec) << 21 | uint64_t(ms) << 11;
}

// Each element goes on its own line two spaces deeper; the closing bracket returns to the outer
// indent.
void formatList(BedWriter& w, const std::vector<BedPtr>& elements) {
  w.indent += 2;
  for (const BedPtr& e : elements) {
    w.newline();
    e->format(w, nullptr);
  }
  w.indent -= 2;
  w.newline();
}

void formatBase64(BedWriter& w, const char* prefix, const plat::MBuf<unsigned char>& bytes) {
  w.text(prefix);
  plat::String b64 = rdr::base64Encode(bytes);
  w.text(b64.c_str());
  w.text(")");
}

}  // namespace

// ---- values ------------------------------------------------------------------------------------

BedValue::~BedValue() = default;
BedInt& BedValue::asInt() {
  throw BedBadType();
}
BedBool& BedValue::asBool() {
  throw BedBadType();
}
BedTime& BedValue::asTime() {
  throw BedBadType();
}
BedString& BedValue::asString() {
  throw BedBadType();
}
BedOpaque& BedValue::asOpaque() {
  throw BedBadType();
}
BedMap& BedValue::asMap() {
  throw BedBadType();
}
BedSeq& BedValue::asSeq() {
  throw BedBadType();
}

// Encoding and then reading gives a deep copy whose types are the ones the reader builds, so an
// unknown item comes back as BedUnknown.
BedPtr BedValue::clone() const {
  plat::MBuf<unsigned char> bytes;
  bedEncode(*this, bytes);
  BedReader reader(bytes.buf, bytes.size);
  return reader.read();
}

plat::String BedValue::toText() const {
  rdr::MemOutStream out;
  BedWriter w(out);
  format(w, nullptr);
  return plat::String(reinterpret_cast<const char*>(out.data()), out.length());
}

void bedEncode(const BedValue& value, plat::MBuf<unsigned char>& out) {
  // Room enough that a secret's document is not copied while the stream grows.
  rdr::MemOutStream os(out.secure ? 4096 : -1);
  BedWriter w(os);
  value.write(w);
  out.assign(os.length(), os.data());
  // The stream's own buffer still holds the secret after the copy into out, so it is zeroed as
  // well.
  if (out.secure) plat::secureZero(const_cast<uint8_t*>(os.data()), os.length());
}

BedPtr bedReadSecret(const plat::SharedArray<>& body, const char* contentType) {
  // Zeroes the body in its destructor, so the wipe happens whether read returns or throws.
  struct Wipe {
    const plat::SharedArray<>& body;
    ~Wipe() {
      if (body.get()) plat::secureZero(body.get(), body.length());
    }
  } wipe{body};
  BedReader reader(body.get(), body.length());
  return reader.read(contentType, true);
}

void BedBool::write(BedWriter& w) const {
  w.writeScalar(kTypeBool, value ? 1 : 0);
}
void BedInt::write(BedWriter& w) const {
  w.writeSigned(kTypeInt, value);
}
void BedTime::write(BedWriter& w) const {
  w.writeScalar(kTypeTime, packTime(time));
}
void BedString::write(BedWriter& w) const {
  w.writeString(c_str());
}
void BedOpaque::write(BedWriter& w) const {
  w.writeVariable(kTypeOpaque, bytes.buf, bytes.size);
}

void BedMap::write(BedWriter& w) const {
  w.writeCompositeTag(kCompositeMap);
  // The count covers keys and values alike: a map of 3 entries writes 6.
  w.writeSigned(kTypeInt, int64_t(entries.size()) * 2);
  for (const Entry& e : entries) {
    w.writeString(e.key.c_str() ? e.key.c_str() : "");
    e.value->write(w);
  }
}

void BedSeq::write(BedWriter& w) const {
  w.writeCompositeTag(kCompositeSeq);
  w.writeSigned(kTypeInt, int64_t(elements.size()));
  for (const BedPtr& e : elements)
    e->write(w);
}

void BedUnknown::write(BedWriter& w) const {
  // An item read without a known composite type is written back byte for byte as it arrived.
  if (type < 0) {
    w.out().writeBytes(raw.buf, raw.size);
    return;
  }
  w.writeCompositeTag(type);
  w.writeSigned(kTypeInt, int64_t(elements.size()));
  for (const BedPtr& e : elements)
    e->write(w);
}

BedValue& BedMap::get(const char* key) const {
  BedValue* value = getOptional(key);
  if (!value) throw BedException("BED key '%s' not found", key ? key : "");
  return *value;
}

BedValue* BedMap::getOptional(const char* key) const {
  auto it = find(key);
  return it == entries.end() ? nullptr : it->value.get();
}

BedMap::Entries::const_iterator BedMap::find(const char* key) const {
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const char* k = it->key.c_str();
    // A null key matches only an entry whose key is null; otherwise keys compare byte for byte,
    // and the first match wins.
    if (!key || !k ? key == k : strcmp(k, key) == 0) return it;
  }
  return entries.end();
}

void BedMap::set(const char* key, BedPtr value) {
  auto it = find(key);
  if (it != entries.end()) {
    // find returns a const_iterator, so the entry is reached again by its index in order to
    // replace the value.
    entries[it - entries.begin()].value = std::move(value);
    return;
  }
  entries.push_back(Entry{plat::String(key), std::move(value)});
}

void BedMap::setString(const char* key, const char* text) {
  set(key, BedPtr(new BedString(text)));
}

const BedSeq& BedMap::getSeqOrEmpty(const char* key) const {
  static const BedSeq empty;
  auto it = find(key);
  // A missing key or a null value gives a shared empty sequence; a value of another type still
  // throws BedBadType from asSeq.
  if (it == entries.end() || !it->value) return empty;
  return it->value->asSeq();
}

BedValue& BedSeq::get(int index) const {
  if (index < 0 || index >= static_cast<int>(elements.size()))
    throw BedException("BED index not found");
  return *elements[index];
}

std::set<std::string> bedSeqToStringSet(const BedSeq& seq) {
  std::set<std::string> set;
  for (const BedPtr& e : seq.elements)
    set.insert(e->asString().c_str());
  return set;
}

BedPtr bedSeqFromStringSet(const std::set<std::string>& set) {
  auto* seq = new BedSeq;
  BedPtr result(seq);
  for (const std::string& s : set)
    seq->add(BedPtr(new BedString(s.c_str(), static_cast<int>(s.size()))));
  return result;
}

// ---- writer ------------------------------------------------------------------------------------

void BedWriter::writeOperand(uint64_t value, int widthClass) {
  const int n = 1 << widthClass;
  // Big-endian: the most significant of the n bytes goes first.
  for (int i = n - 1; i >= 0; --i)
    out_->writeU8(static_cast<uint8_t>(value >> (8 * i)));
}

void BedWriter::writeScalar(int type, uint64_t value) {
  const int wc = unsignedWidthClass(value);
  out_->writeU8(static_cast<uint8_t>(wc << 5 | (type & 0x1F)));
  writeOperand(value, wc);
}

void BedWriter::writeSigned(int type, int64_t value) {
  const int wc = signedWidthClass(value);
  out_->writeU8(static_cast<uint8_t>(wc << 5 | (type & 0x1F)));
  writeOperand(static_cast<uint64_t>(value), wc);
}

void BedWriter::writeVariable(int type, const void* data, int length) {
  if (length < 0) throw BedException("BED value bad length");
  // Lengths from 0x10000 up take class 2, four bytes; class 3 is never used here.
  const int wc = length < 0x100 ? 0 : length <= 0xFFFF ? 1 : 2;
  out_->writeU8(static_cast<uint8_t>(0x80 + (wc << 5 | (type & 0x1F))));
  writeOperand(static_cast<uint64_t>(length), wc);
  if (length > 0) out_->writeBytes(data, length);
}

void BedWriter::writeString(const char* text) {
  // Found through a hash map: a search of the earlier texts made large maps quadratic to write.
  const auto [at, added] = strings_.try_emplace(text, strings_.size());
  if (!added) {
    writeScalar(kTypeString, at->second);
    return;
  }
  writeVariable(kTypeString, text, static_cast<int>(strlen(text)));
}

void BedWriter::writeCompositeTag(int type) {
  // All three top bits set, a combination that writeScalar and writeVariable never produce.
  out_->writeU8(static_cast<uint8_t>(0xE0 | (type & 0x1F)));
}

void BedWriter::text(const char* s) {
  text(s, static_cast<int>(strlen(s)));
}
void BedWriter::text(const char* s, int len) {
  out_->writeBytes(s, len);
}

void BedWriter::newline() {
  out_->writeU8('\n');
  for (int i = 0; i < indent; ++i)
    out_->writeU8(' ');
}

// ---- text form ---------------------------------------------------------------------------------

void BedBool::format(BedWriter& w, const char*) const {
  w.text(value ? "@TRUE" : "@FALSE");
}

void BedInt::format(BedWriter& w, const char*) const {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(value));
  w.text(buf);
}

void BedTime::format(BedWriter& w, const char*) const {
  tm f{};
  plat::gmTime(f, time);
  // As in packTime, times before 1970 would give negative milliseconds without the correction.
  int64_t ms = time / plat::kTicksPerMs % 1000;
  if (ms < 0) ms += 1000;
  char buf[80];
  snprintf(buf, sizeof(buf), "@date-time(%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00)",
           f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec,
           static_cast<int>(ms));
  w.text(buf);
}

namespace {
void formatQuoted(BedWriter& w, const char* s) {
  w.text("\"");
  const char* p = s;
  const char* end = s + strlen(s);
  while (p < end) {
    // Decoding stops at the first sequence that does not decode, so the rest of the string is left
    // out of the text.
    const int c = plat::utf8Decode(p, static_cast<int>(end - p));
    if (c < 0) break;
    char buf[16];
    if (c == '\\')
      w.text("\\\\");
    else if (c == '"')
      w.text("\\\"");
    else if (c == '\n')
      w.text("\\n");
    else if (c == '\r')
      w.text("\\r");
    else if (c == '\t')
      w.text("\\t");
    else if (c >= 32 && c <= 126) {
      buf[0] = static_cast<char>(c);
      w.text(buf, 1);
    } else {
      snprintf(buf, sizeof(buf), "\\u%04X", c);
      w.text(buf);
    }
  }
  w.text("\"");
}
}  // namespace

void BedString::format(BedWriter& w, const char*) const {
  formatQuoted(w, c_str());
}

void BedOpaque::format(BedWriter& w, const char* key) const {
  formatBase64(w, "@binary(", bytes);
  if (!key) return;
  char buf[64];
  if (strcmp(key, "any/ip-address") == 0 && bytes.size == 4) {
    snprintf(buf, sizeof(buf), " # %d.%d.%d.%d", bytes.buf[0], bytes.buf[1], bytes.buf[2],
             bytes.buf[3]);
    w.text(buf);
  } else if (strcmp(key, "any/ip-address") == 0 && bytes.size == 16) {
    w.text(" # ");
    for (int i = 0; i < 8; ++i) {
      snprintf(buf, sizeof(buf), i ? ":%x" : "%x", bytes.buf[2 * i] << 8 | bytes.buf[2 * i + 1]);
      w.text(buf);
    }
  } else if (strcmp(key, "any/application-data") == 0 && w.dataNesting < kMaxDataNesting) {
    // Each level shows all of its inner levels again: without a bound, nested data would make
    // the text grow with the square of its size.
    char prefix[16];
    // Each inner line starts on a new line at the current indent, two spaces deeper and marked
    // with "# ".
    snprintf(prefix, sizeof(prefix), "\n%*s  # ", w.indent, "");
    // The nesting depth grows by one, so the test above stops the expansion at kMaxDataNesting.
    std::string inner = bedToText(bytes.buf, bytes.size, kBedMediaType, w.dataNesting + 1).c_str();
    w.text(prefix);
    for (char c : inner) {
      if (c == '\n')
        w.text(prefix);
      else
        w.text(&c, 1);
    }
  }
}

void BedMap::format(BedWriter& w, const char*) const {
  w.text("{");
  w.indent += 2;
  for (const Entry& e : entries) {
    w.newline();
    formatQuoted(w, e.key.c_str() ? e.key.c_str() : "");
    w.text(" ");
    // The key is passed on so that an opaque value can choose its comment from it.
    e.value->format(w, e.key.c_str());
  }
  w.indent -= 2;
  w.newline();
  w.text("}");
}

void BedSeq::format(BedWriter& w, const char*) const {
  w.text("[");
  formatList(w, elements);
  w.text("]");
}

void BedUnknown::format(BedWriter& w, const char*) const {
  if (type < 0) {
    formatBase64(w, "@unknown(", raw);
    return;
  }
  char buf[32];
  // The composite type number is shown, and its elements are listed like a sequence's.
  snprintf(buf, sizeof(buf), "@unknown[%d", type);
  w.text(buf);
  formatList(w, elements);
  w.text("]");
}

}  // namespace hosted

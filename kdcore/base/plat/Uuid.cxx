/*
 * Parses, formats and generates 16-byte identifiers and sets of them, and keeps one process-wide
 * identifier text. parse wraps tryParse, UuidSet parsing calls parse for each item, and random and
 * fromBytes share the version-4 stamp. The cached identifier is guarded by one mutex shared by
 * uniqueId and setUniqueId, and makeUniqueId creates it on first use.
 */
#include <plat/Uuid.h>

#include <plat/Assertion.h>
#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/Process.h>
#include <plat/time.h>

#include <unistd.h>

#include <mutex>

namespace plat {

namespace {

void stampVersion4(Uuid& u) {
  // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to binary 10
  // (the variant); all other bits are kept.
  u.bytes[6] = (u.bytes[6] & 0x0F) | 0x40;
  u.bytes[8] = (u.bytes[8] & 0x3F) | 0x80;
}

}  // namespace

bool Uuid::tryParse(const char* text) {
  // Parses into a local so that a failure part-way leaves *this unchanged; null or empty text
  // skips the loop and stores all zeros.
  Uuid parsed;
  if (text && *text) {
    const char* p = text;
    for (unsigned char& b : parsed.bytes) {
      if (*p == '-') ++p;
      // Each byte takes exactly two hex digits; any text after the 16th byte, even a dash, fails.
      if (!hexDecodeFixed(p, 1, &b)) return false;
      p += 2;
    }
    if (*p) return false;
  }
  *this = parsed;
  return true;
}

Uuid Uuid::parse(const char* text) {
  Uuid u;
  if (!u.tryParse(text)) throw Exception("Invalid Uuid '%s'", text);
  return u;
}

String Uuid::toString(bool withDashes) const {
  // 36 characters with dashes plus the terminator; the dashes go before bytes 4, 6, 8 and 10.
  char out[37];
  char* q = out;
  for (int i = 0; i < 16; ++i) {
    if (withDashes && (i == 4 || i == 6 || i == 8 || i == 10)) *q++ = '-';
    *q++ = hexDigit(bytes[i] >> 4);
    *q++ = hexDigit(bytes[i] & 15);
  }
  *q = '\0';
  return String(out);
}

Uuid Uuid::random() {
  Uuid u;
  osRandomBytes(u.bytes, sizeof(u.bytes));
  stampVersion4(u);
  return u;
}

Uuid Uuid::fromBytes(const MBuf<unsigned char>& bytes) {
  PLAT_ASSERT(bytes.size == 16);
  Uuid u;
  memcpy(u.bytes, bytes.buf, sizeof(u.bytes));
  stampVersion4(u);
  return u;
}

bool Uuid::isNull() const {
  return *this == Uuid();
}

UuidSet UuidSet::parse(const char* text) {
  UuidSet set;
  if (!text) return set;
  String copy(text);
  char* cursor = copy.data();
  while (char* item = strTokNext(&cursor, ',', true))
    set.insert(Uuid::parse(item));
  return set;
}

UuidSet UuidSet::fromStrings(const std::set<String>& texts) {
  UuidSet set;
  for (const String& t : texts)
    set.insert(Uuid::parse(t.c_str()));
  return set;
}

String UuidSet::toString() const {
  DString out;
  out.reserve(1);
  for (const Uuid& u : *this) {
    if (!out.empty()) out.append(",");
    out.append(u.toString().c_str());
  }
  return out.takeString();
}

namespace {

std::mutex& uniqueIdMutex() {
  static std::mutex m;
  return m;
}

String& cachedUniqueId() {
  static String id;
  return id;
}

}  // namespace

void makeUniqueId(String& out) {
  out = strFormat("%llu_%llx", static_cast<unsigned long long>(getpid()),
                  static_cast<unsigned long long>(getSystemTime()));
}

String uniqueId() {
  std::lock_guard<std::mutex> lock(uniqueIdMutex());
  String& id = cachedUniqueId();
  // A null cached value means no identifier has been made yet, including after setUniqueId cleared
  // it; one set through setUniqueId is kept as is.
  if (id.isNull()) makeUniqueId(id);
  return id;
}

void setUniqueId(const char* text) {
  std::lock_guard<std::mutex> lock(uniqueIdMutex());
  String& id = cachedUniqueId();
  if (id != text) id = text;
}

}  // namespace plat

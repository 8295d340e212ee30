// 128-bit identifiers in their text order (byte 0 is the first hex pair), random version-4
// generation, and the process-unique identifier text.

#pragma once

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <compare>
#include <cstring>
#include <set>

namespace plat {

class Uuid {
 public:
  // All zeros: an empty or absent identifier.
  Uuid() noexcept = default;

  // Null or empty text gives all zeros; otherwise 16 hex pairs, each optionally preceded by one
  // '-'. Throws "Invalid Uuid '%s'".
  static Uuid parse(const char* text);
  // The same; false (and no change) instead of throwing.
  bool tryParse(const char* text);
  // 8-4-4-4-12 with dashes (36 characters) or 32 digits without; lower case.
  String toString(bool withDashes = true) const;
  // 16 cryptographically random bytes stamped as version 4 with the RFC 4122 variant.
  static Uuid random();
  // Exactly 16 bytes, stamped the same way.
  static Uuid fromBytes(const MBuf<unsigned char>& bytes);

  bool isNull() const;

  friend bool operator==(const Uuid& a, const Uuid& b) {
    return memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
  }
  friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    return memcmp(a.bytes, b.bytes, sizeof(a.bytes)) <=> 0;
  }

  unsigned char bytes[16] = {};
};

class UuidSet : public std::set<Uuid> {
 public:
  // A comma-separated list, empty items skipped; throws "Invalid Uuid '%s'" naming the item.
  static UuidSet parse(const char* text);
  static UuidSet fromStrings(const std::set<String>& texts);
  // In set order, with dashes, separated by "," without spaces.
  String toString() const;
};

// A new process-unique identifier: "<pid>_<system time in hex ticks>".
void makeUniqueId(String& out);
// The process's cached identifier, made on first use.
String uniqueId();
// Replaces the cached identifier (null clears it).
void setUniqueId(const char* text);

}  // namespace plat

// A viewer's rights on the desktop: one value per letter a to z, written as a short permission
// string such as "fdv". Also the process-wide table of known letters and their preset groups.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kdauth {

struct PermissionDefn {
  char code;
  plat::String description;          // translated when the letter was registered
  std::vector<plat::String> params;  // configuration parameters that govern the letter
};

class Permissions {
 public:
  static constexpr char minCode = 'a';
  static constexpr int nCodes = 26;

  enum Value : std::uint8_t { NotGranted = 0, Granted = 1, Marked = 2 };

  class ParseException : public plat::Exception {
   public:
    explicit ParseException(const char* str) noexcept;
  };

  Permissions();
  // Throws ParseException when str is not a valid permission string.
  explicit Permissions(const char* str);

  void clear();
  // Null leaves the set cleared. On a parse failure the set is left cleared (never partly
  // granted) and ParseException is thrown.
  void setFromString(const char* str);

  // The text the set came from, or its canonical form (then cached).
  const char* toString() const;
  void canonicalise();
  // Narrows this set by other; marks ("!") in other prevail.
  void restrict(const Permissions& other);

  int value(char code) const;
  bool granted(char code) const { return value(code) == Granted; }
  bool anyGranted() const;
  bool allowsInput() const;
  bool isExplicit() const { return explicit_; }

  static bool sameText(const Permissions& a, const Permissions& b);

  // The letter table. Registration happens at start-up and exit on the main thread only.
  static const std::vector<PermissionDefn>& codeTable();
  static const PermissionDefn* findDefinition(char code);
  static void registerPermission(char code, const char* description, const char* groups,
                                 const char* params);
  static void unregisterPermission(char code);
  // Members of a group letter (empty when code is no group).
  static plat::String groupMembers(char code);

 private:
  static plat::String canonicalForm(const std::array<std::uint8_t, nCodes>& values);

  std::array<std::uint8_t, nCodes> values_{};
  mutable plat::String text_;
  bool explicit_ = false;
};

// Adds the library's catalogue to the translations, once per process.
void registerTranslations();

}  // namespace kdauth

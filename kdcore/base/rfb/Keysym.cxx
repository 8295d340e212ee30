/*
 * Converts between keysyms and Unicode through maps built once from the keysym/code point table
 * and the alias table, and derives shortcut names and keysym lists from text. Every lookup goes
 * through tables(), whose function-local static has the first caller build the maps and later
 * callers share them. Lookups return 0 for an absent key, so 0 means "none" throughout.
 * normaliseKeysym feeds keysymToUcs, and ucsToKeysym feeds keysymFromText and keysymsFromText.
 */
#include <rfb/Keysym.h>

#include "KeysymTable.h"

#include <plat/utf8.h>

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace rfb {

namespace {

struct Alias {
  uint32_t alias;
  uint32_t canonical;
};

// Each alias folds to one canonical keysym, and the reverse map built from this table serves
// alternateKeysym.
constexpr Alias aliasTable[] = {
    {0xffe2, 0xffe1}, {0xffe4, 0xffe3}, {0xffe8, 0xffe7}, {0xffea, 0xffe9}, {0xffec, 0xffeb},
    {0xffee, 0xffed}, {0xff7e, 0xfe03}, {0xff80, 0x20},   {0xff89, 0xff09}, {0xff8d, 0xff0d},
    {0xff91, 0xffbe}, {0xff92, 0xffbf}, {0xff93, 0xffc0}, {0xff94, 0xffc1}, {0xff95, 0xff50},
    {0xff96, 0xff51}, {0xff97, 0xff52}, {0xff98, 0xff53}, {0xff99, 0xff54}, {0xff9a, 0xff55},
    {0xff9b, 0xff56}, {0xff9c, 0xff57}, {0xff9d, 0xff58}, {0xff9e, 0xff63}, {0xff9f, 0xffff},
    {0xffbd, 0x3d},   {0xffaa, 0x2a},   {0xffab, 0x2b},   {0xffac, 0x2c},   {0xffad, 0x2d},
    {0xffae, 0x2e},   {0xffaf, 0x2f},   {0xffb0, 0x30},   {0xffb1, 0x31},   {0xffb2, 0x32},
    {0xffb3, 0x33},   {0xffb4, 0x34},   {0xffb5, 0x35},   {0xffb6, 0x36},   {0xffb7, 0x37},
    {0xffb8, 0x38},   {0xffb9, 0x39},
};

struct Tables {
  std::unordered_map<uint32_t, uint32_t> keysymToUcs, ucsToKeysym, aliasToCanonical,
      canonicalToAlias;

  Tables() {
    // emplace keeps the first entry when a key repeats, so a repeated keysym or code point would
    // resolve to its earliest row.
    for (int i = 0; i < keysymUcsTableSize; i++) {
      keysymToUcs.emplace(keysymUcsTable[i].keysym, keysymUcsTable[i].ucs);
      ucsToKeysym.emplace(keysymUcsTable[i].ucs, keysymUcsTable[i].keysym);
    }
    for (const Alias& a : aliasTable) {
      aliasToCanonical.emplace(a.alias, a.canonical);
      canonicalToAlias.emplace(a.canonical, a.alias);
    }
  }
};

const Tables& tables() {
  static const Tables t;  // built once, thread-safely
  return t;
}

// A key absent from the map gives 0, the value every caller treats as no mapping.
uint32_t lookup(const std::unordered_map<uint32_t, uint32_t>& map, uint32_t key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// After masking, the code point can reach 0x1fffff; e.g. 0x10020ac carries code point 0x20ac.
bool isUnicodeKeysym(uint32_t k) {
  return k >= keysymUnicodeBase && k <= 0x11fffff;
}

bool isLatin1Char(uint32_t c) {
  return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff);
}

struct ShortName {
  uint32_t keysym;
  const char* name;
};

constexpr ShortName shortNames[] = {
    {0xff08, "BkSp"}, {0xff09, "Tab"}, {0xff0d, "Enter"}, {0xff1b, "Esc"},  {0xff50, "Home"},
    {0xff51, "Left"}, {0xff52, "Up"},  {0xff53, "Right"}, {0xff54, "Down"}, {0xff55, "PgUp"},
    {0xff56, "PgDn"}, {0xff57, "End"}, {0xff63, "Ins"},   {0xffff, "Del"},
};

}  // namespace

void initKeysymTables() {
  tables();
}
void ensureKeysymTables() {
  tables();
}

// Printable Latin-1 maps to itself. Other characters prefer a legacy keysym from the table, then
// the Unicode keysym. Code points below 0x100 that the table lacks (the controls) give 0.
uint32_t ucsToKeysym(uint32_t c) {
  if (isLatin1Char(c)) return c;
  if (uint32_t k = lookup(tables().ucsToKeysym, c)) return k;
  if (c >= 0x100 && c <= 0x10ffff) return keysymUnicodeBase | c;
  return 0;
}

// The result can still be a Unicode keysym when no legacy one exists, or 0 for a code point that
// ucsToKeysym rejects.
uint32_t legacyKeysym(uint32_t k) {
  if (!isUnicodeKeysym(k)) return k;
  return ucsToKeysym(k & 0x1fffff);
}

// A Unicode keysym is replaced only by a non-Unicode result, so one without a legacy form stays as
// it is. Alias folding runs afterwards, so a Unicode keysym whose legacy form is an alias still
// ends canonical.
uint32_t normaliseKeysym(uint32_t k) {
  if (isUnicodeKeysym(k)) {
    if (uint32_t legacy = ucsToKeysym(k & 0x1fffff); legacy && !isUnicodeKeysym(legacy)) k = legacy;
  }
  if (uint32_t canonical = lookup(tables().aliasToCanonical, k)) return canonical;
  return k;
}

// Normalising first lets aliases yield their canonical character, so a keypad keysym that folds to
// a digit gives that digit. Values up to 0xff skip normalising and count only if they are
// printable Latin-1.
uint32_t keysymToUcs(uint32_t k) {
  if (k > 0xff) k = normaliseKeysym(k);
  if (k <= 0xff) return isLatin1Char(k) ? k : 0;
  if (isUnicodeKeysym(k)) return k & 0x1fffff;
  return lookup(tables().keysymToUcs, k);
}

// The alias direction is checked first, so a keysym listed both as alias and as canonical would
// return its canonical form.
uint32_t alternateKeysym(uint32_t k) {
  if (uint32_t canonical = lookup(tables().aliasToCanonical, k)) return canonical;
  return lookup(tables().canonicalToAlias, k);
}

bool isModifierKeysym(uint32_t k) {
  return (k >= 0xffe1 && k <= 0xffef) || k == 0xff7e || k == 0xff7f || (k >= 0xfe01 && k <= 0xfe0f);
}

bool isKeypadKeysym(uint32_t k) {
  return k >= 0xff80 && k <= 0xffbd;
}

bool isVolumeKeysym(uint32_t k) {
  return k >= 0x1008ff11 && k <= 0x1008ff13;
}

bool isShiftPressed(const std::set<uint32_t>& s) {
  return s.count(0xffe1) || s.count(0xffe2);
}
bool isCtrlPressed(const std::set<uint32_t>& s) {
  return s.count(0xffe3) || s.count(0xffe4);
}
bool isAltPressed(const std::set<uint32_t>& s) {
  return s.count(0xffe9) || s.count(0xffea);
}

const char* keysymShortName(uint32_t k) {
  for (const ShortName& n : shortNames)
    if (n.keysym == k) return n.name;
  static const char* const fNames[] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                       "F7", "F8", "F9", "F10", "F11", "F12"};
  // The function-key keysyms are consecutive, so the offset from 0xffbe indexes F1 to F12.
  if (k >= 0xffbe && k <= 0xffc9) return fNames[k - 0xffbe];
  return nullptr;
}

// Modifiers always come out in the order Ctrl, Shift, Alt. A value with no key bits returns only
// the prefixes, e.g. "Ctrl+".
plat::DString keyName(uint32_t v) {
  plat::DString s;
  s.append("");
  if (v & shortcutCtrl) s.append("Ctrl+");
  if (v & shortcutShift) s.append("Shift+");
  if (v & shortcutAlt) s.append("Alt+");
  uint32_t k = v & shortcutKeyMask;
  if (!k) return s;
  if (const char* name = keysymShortName(k)) return s.append(name), s;
  uint32_t c = keysymToUcs(k);
  // ASCII letters are shown in upper case, so 's' with Ctrl gives "Ctrl+S".
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (!c)
    s.append("[Unknown key]");
  else
    s.appendChar(static_cast<int>(c));
  return s;
}

// A single character is tried first, so plain "F" yields the letter's keysym; only longer texts
// reach the function-key branch.
uint32_t keysymFromText(const char* s) {
  if (!s || !*s) return 0;
  const char* p = s;
  int c = plat::utf8Decode(p, static_cast<int>(strlen(s)));
  if (c > 0 && !*p) return ucsToKeysym(static_cast<uint32_t>(c));
  if (s[0] == 'F') {
    long n = strtol(s + 1, nullptr, 10);
    // F<n> maps onto the consecutive function-key keysyms: n=1 gives 0xffbe and n=19 gives 0xffd0.
    if (n >= 1 && n <= 19) return 0xffbd + static_cast<uint32_t>(n);
  }
  return 0;
}

// Decodes character by character, up to end or the first NUL, whichever comes first.
std::vector<uint32_t> keysymsFromText(const char* s, const char* end, bool allowControl,
                                      bool skipUnmapped) {
  std::vector<uint32_t> out;
  if (!s) return out;
  if (!end) end = s + strlen(s);
  const char* p = s;
  while (p < end && *p) {
    int c = plat::utf8Decode(p, static_cast<int>(end - p));
    uint32_t k = c > 0 ? ucsToKeysym(static_cast<uint32_t>(c)) : 0;
    // A failed decode (c <= 0) or a character without a keysym leaves k at 0. allowControl lifts
    // only the check on code points below 0x20.
    if (k && (allowControl || c >= 0x20)) {
      out.push_back(k);
    } else if (!skipUnmapped) {
      // Without skipUnmapped, one bad character discards everything gathered so far, so callers
      // get all or nothing.
      return {};
    }
  }
  return out;
}

}  // namespace rfb

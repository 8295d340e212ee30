/*
 * Turns colour names into Rgb values. An optional process-wide provider, installed once through
 * setSysColorsImpl, is asked first; otherwise lookupBuiltinColor accepts "#rrggbb" or a name from
 * two tables. The role table gives a light and a dark value, chosen at each look-up by the
 * provider's dark state, and the fixed table gives one. getColorWithFallback and getColorOr build
 * on getColor.
 */
#include <plat/getColor.h>

#include <plat/Assertion.h>
#include <plat/BinToHex.h>

#include <cstring>

namespace plat {

namespace {

// Null until setSysColorsImpl installs a provider; every look-up reads it.
SysColors* sysColorsImpl = nullptr;

struct NamedColor {
  const char* name;
  int rgb;  // 0xRRGGBB
};

// The roles whose colour follows the dark state.
struct RoleColor {
  const char* name;
  int light;
  int dark;
};

constexpr RoleColor kRoles[] = {
    {"contentBg", 0xffffff, 0x000000},    {"contentText", 0x000000, 0xffffff},
    {"buttonBg", 0xececec, 0x404040},     {"buttonText", 0x404040, 0xececec},
    {"selectedBg", 0xd1e8ff, 0x41648a},   {"selectedBd", 0x66a7e8, 0x0e5ccd},
    {"selectedText", 0xffffff, 0xffffff}, {"inactiveBg", 0xf0f0f0, 0x323232},
    {"inactiveBd", 0xdedede, 0x555555},   {"helpBg", 0xffffd3, 0x443322},
    {"helpText", 0x000000, 0xffffff},
};

constexpr NamedColor kFixed[] = {
    {"disabledText", 0x808080},
    {"statusGreen", 0x048c00},
    {"statusYellow", 0xe6a000},
    {"statusRed", 0xc90000},
    {"statusText", 0xffffff},
    {"customBigBtnBg", 0x1976d2},
    {"customBigBtnText", 0xffffff},
    {"white", 0xffffff},
    {"silver", 0xc0c0c0},
    {"gray", 0x808080},
    {"black", 0x000000},
    {"red", 0xff0000},
    {"maroon", 0x800000},
    {"yellow", 0xffff00},
    {"olive", 0x808000},
    {"lime", 0x00ff00},
    {"green", 0x008000},
    {"aqua", 0x00ffff},
    {"teal", 0x008080},
    {"blue", 0x0000ff},
    {"navy", 0x000080},
    {"fuchsia", 0xff00ff},
    {"purple", 0x800080},
    {"orange", 0xffa500},
};

Rgb fromValue(int v) {
  // The packed value is split into bytes: 0x41648a gives r 65, g 100 and b 138.
  return Rgb{(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff};
}

bool parseHash(const char* name, Rgb* out) {
  // The name needs exactly seven characters; the first test returns early for an empty name.
  if (name[0] != '#' || strlen(name) != 7) return false;
  int v = 0;
  // A character that is not a hex digit rejects the whole name, and out keeps the black set by the
  // caller.
  for (int i = 1; i < 7; ++i)
    if (!hexDigitAccumulate(name[i], &v)) return false;
  *out = fromValue(v);
  return true;
}

bool fromProvider(const char* name, Rgb* out) {
  // False for a null name or when no provider is installed.
  return sysColorsImpl && name && sysColorsImpl->getColor(name, out);
}

}  // namespace

void setSysColorsImpl(SysColors* provider) {
  // The provider can be set only once per process.
  PLAT_ASSERT(!sysColorsImpl);
  sysColorsImpl = provider;
}

bool isDarkMode() {
  return sysColorsImpl && sysColorsImpl->isDark();
}

bool lookupBuiltinColor(const char* name, Rgb* out) {
  *out = Rgb();
  // A null name gives false, with out left black.
  if (!name) return false;
  if (parseHash(name, out)) return true;
  // Rows are picked by the dark state at every look-up, so a change of theme shows at once.
  bool dark = isDarkMode();
  // Role names are looked up before the fixed ones, and both use exact, case-sensitive comparison.
  for (const RoleColor& c : kRoles) {
    if (strcmp(c.name, name) == 0) {
      *out = fromValue(dark ? c.dark : c.light);
      return true;
    }
  }
  for (const NamedColor& c : kFixed) {
    if (strcmp(c.name, name) == 0) {
      *out = fromValue(c.rgb);
      return true;
    }
  }
  return false;
}

bool getColor(const char* name, Rgb* out) {
  return fromProvider(name, out) || lookupBuiltinColor(name, out);
}

Rgb getColorWithFallback(const char* name, const char* fallback) {
  Rgb c;
  // The fallback is tried only when the name itself is unknown; a null fallback is simply unknown.
  if (getColor(name, &c) || getColor(fallback, &c)) return c;
  return Rgb();
}

Rgb getColorOr(const char* name, Rgb dflt) {
  Rgb c;
  return getColor(name, &c) ? c : dflt;
}

}  // namespace plat

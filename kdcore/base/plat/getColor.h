// Colours by name: the roles of the user interface ("contentText", "buttonBg", ...), a few
// colour words ("red", "gray", ...) and "#rrggbb".
//
// A name is asked of the installed provider of system colours first (the desktop's theme, once
// the user-interface back-end installs one), then of the built-in table, whose light or dark
// rows follow the provider's dark state. Names compare with case. Look-ups never throw and
// belong to the thread that owns the user interface.

#pragma once

namespace plat {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

class SysColors {
 public:
  virtual ~SysColors() = default;
  // True when the provider knows the name.
  virtual bool getColor(const char* name, Rgb* out) = 0;
  virtual bool isDark() = 0;
};

// Installs the process's provider; it must outlive every look-up. A second one is a fatal
// assertion.
void setSysColorsImpl(SysColors* provider);

// The provider, then the built-in table; false when neither knows the name.
bool getColor(const char* name, Rgb* out);
// "#rrggbb" (either case) or a name of the built-in table; out is black when false.
bool lookupBuiltinColor(const char* name, Rgb* out);
// The name's colour, else the fallback's; black when neither is known.
Rgb getColorWithFallback(const char* name, const char* fallback);
Rgb getColorOr(const char* name, Rgb dflt);
// A provider is installed and says dark.
bool isDarkMode();

}  // namespace plat

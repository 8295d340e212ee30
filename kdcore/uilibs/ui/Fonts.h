// The fonts of the user interface, and lengths at the display's density.
//
// Every font derives from the desktop's message font (plat::Font::messageFont), its height
// rescaled to the "ppmm" setting, and is made once per text style and kept for the process, so
// a font's address is its handle. A style's size scales the base height linearly (120 is the
// base), its weight and italic and underline flags carry over; its colours take no part.
//
// User-interface thread only (the source itself is made under the function-local static rule).
#pragma once

#include <plat/Font.h>
#include <plat/Markup.h>

#include <map>
#include <memory>
#include <tuple>

namespace ui {

using TextStyle = plat::Markup::Style;

// The display's density in the units of "ppmm" (quarters of 96 dpi), measured once: the
// screen's resolution when GTK is open, else 96 dpi.
int systemPpmm();
// A length in pixels at the system density, at the "ppmm" setting's density instead.
int rescaleForPpmm(int length);
// A length in eighths of a millimetre in pixels at the "ppmm" setting: length x ppmm / 8, rounded
// half away from zero.
int scaleByPpmm(int length);
// The same for text-related lengths, first scaled by "TextSizeFactor" (in %).
int scaleTextByPpmm(int length);

class Fonts {
 public:
  static Fonts& instance();

  // The font of the style; the default font for the default style.
  const plat::Font* get(const TextStyle& style);
  const plat::Font* defaultFont() const { return &default_; }
  int baseHeight() const { return baseHeight_; }

 private:
  Fonts();

  struct Key {
    int size, weight, flags;
    bool operator<(const Key& o) const {
      return std::tie(size, weight, flags) < std::tie(o.size, o.weight, o.flags);
    }
  };

  plat::Font default_;
  plat::Font unantialiased_;  // kept beside the default, for drawing into bitmaps later
  std::map<Key, std::unique_ptr<plat::Font>> cache_;
  int baseHeight_;
};

}  // namespace ui

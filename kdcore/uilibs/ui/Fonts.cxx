/*
 * Converts lengths between the measured display density and the "ppmm" setting, and builds the
 * user-interface fonts from the message font, making one per size, weight and flags.
 */
#include <ui/Fonts.h>

#include <plat/BaseParameters.h>

namespace ui {

namespace {

// n / d rounded half away from zero.
int divRound(int64_t n, int64_t d) {
  if (d == 0) return 0;
  // Opposite signs subtract half the divisor, so halves round away from zero: -7 / 2 gives (-7 -
  // 1) / 2 = -4.
  if ((n < 0) != (d < 0)) return static_cast<int>((n - d / 2) / d);
  return static_cast<int>((n + d / 2) / d);
}

}  // namespace

int rescaleForPpmm(int length) {
  const int ppmm = plat::params::ppmm.getInt();
  int system = systemPpmm();
  // An unmeasured density of 0 leaves lengths unscaled.
  if (system == 0) system = ppmm;
  // Rounds through eighths, the unit scaleByPpmm takes: length 12, system 16, ppmm 24 gives 6
  // eighths, then 6 x 24 / 8 = 18.
  int eighths = divRound(int64_t(length) * 8, system);
  return divRound(int64_t(eighths) * ppmm, 8);
}

int scaleByPpmm(int length) {
  return divRound(int64_t(length) * plat::params::ppmm.getInt(), 8);
}

int scaleTextByPpmm(int length) {
  int64_t scaled = int64_t(length) * plat::params::textSizeFactor.getInt() / 100;
  return divRound(scaled * plat::params::ppmm.getInt(), 8);
}

Fonts& Fonts::instance() {
  static Fonts fonts;
  return fonts;
}

Fonts::Fonts() {
  plat::Font message = plat::Font::messageFont();
  baseHeight_ = std::max(1, rescaleForPpmm(message.height));
  default_.create(message, baseHeight_, 0);
  unantialiased_ = default_;
  unantialiased_.antialias = false;
}

const plat::Font* Fonts::get(const TextStyle& style) {
  // The default style skips the cache.
  if (style.flags == 0 && style.size == 120 && style.weight == 400 && style.colour.isNull() &&
      style.background.isNull())
    return &default_;
  // Colours are not in the key because fonts do not carry them.
  Key key{style.size, style.weight, style.flags};
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second.get();
  auto font = std::make_unique<plat::Font>(default_);
  if (style.flags & TextStyle::kItalic) font->italic = true;
  if (style.flags & (TextStyle::kUnderline | TextStyle::kLink)) font->underline = true;
  // Base height 16 at size 150 gives 16 x 150 / 120 = 20.
  font->height = std::max(1, divRound(int64_t(baseHeight_) * style.size, 120));
  font->weight = style.weight;
  return cache_.emplace(key, std::move(font)).first->second.get();
}

}  // namespace ui

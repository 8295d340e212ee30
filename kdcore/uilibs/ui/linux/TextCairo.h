// One line of text in a font: measured and drawn with Pango over cairo.
//
// Measuring needs no display: it uses one Pango context of the process with fixed font options
// (grey antialiasing, no hinting of metrics), and drawing lays the text out in that same context,
// so what is measured is what is drawn, pixel for pixel, on any surface.
#pragma once

#include <plat/Font.h>
#include <plat/getColor.h>

#include <cstddef>

typedef struct _cairo cairo_t;

namespace ui {

// The height of a line (ascent and descent) in the font.
int lineHeight(const plat::Font& font);
// The width of len bytes of UTF-8 on one line.
int textWidth(const plat::Font& font, const char* text, size_t len);
// Draws len bytes of UTF-8 with the line's top-left corner at (x, y).
void drawText(cairo_t* cr, const plat::Font& font, const char* text, size_t len, int x, int y,
              const plat::Rgb& colour);

}  // namespace ui

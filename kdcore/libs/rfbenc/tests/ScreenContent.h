// Generated screen content for encoder tests and benchmarks: a desktop (flat windows, text-like
// strokes, a gradient bar) and a photo (smooth colour with noise in every pixel).

#pragma once

#include <rfb/ManagedPixelBuffer.h>

#include <cstdint>
#include <random>

namespace rfb::testing {

// Converts an 8-bit-per-channel colour into a pixel value in the buffer's own format, so both fill
// functions work whatever format the buffer was made with.
inline uint32_t pixelOf(const PixelBuffer& pb, int r, int g, int b) {
  return pb.getPf().pixelFromRGB(Colour(r, g, b), nullptr);
}

// The same seed always gives the same picture. Twelve windows, 200 to 799 pixels wide and 150 to
// 549 high, are laid over a flat background. Each origin is drawn so that x + w/2 stays left of
// the right edge, which keeps more than half the window on screen when the buffer is wide enough.
// The std::max(1, ...) keeps the modulus positive when the buffer is narrower than half a window,
// and then x is x1.
inline void fillDesktop(ManagedPixelBuffer& pb, uint32_t seed) {
  std::mt19937 rng(seed);
  const Rect all = pb.getRect();
  pb.fillRect(all, pixelOf(pb, 0x20, 0x50, 0x80));
  for (int i = 0; i < 12; ++i) {
    int w = 200 + rng() % 600, h = 150 + rng() % 400;
    int x = all.x1 + static_cast<int>(rng() % std::max(1, all.width() - w / 2));
    int y = all.y1 + static_cast<int>(rng() % std::max(1, all.height() - h / 2));
    Rect win = Rect(x, y, x + w, y + h).intersect(all);
    if (win.isEmpty()) continue;
    pb.fillRect(win, pixelOf(pb, 0xf0, 0xf0, 0xf0));
    // The title bar is the window's top 24 rows, or fewer when the clipped window is shorter.
    Rect bar = Rect(win.x1, win.y1, win.x2, std::min(win.y2, win.y1 + 24));
    pb.fillGradient(bar, Colour(0x30, 0x60, 0xc0), Colour(0x10, 0x30, 0x80));
    // Lines of glyph-like strokes in two colours.
    for (int ty = bar.y2 + 8; ty + 12 < win.y2; ty += 18) {
      // One text line in four, on average, is blue rather than black.
      uint32_t ink = rng() % 4 ? pixelOf(pb, 0, 0, 0) : pixelOf(pb, 0x00, 0x40, 0xc0);
      for (int tx = win.x1 + 8; tx + 8 < win.x2 - 8; tx += 7) {
        // About one glyph cell in six is skipped, which leaves word-like gaps.
        if (rng() % 6 == 0) continue;
        for (int s = 0; s < 4; ++s) {
          int sx = tx + static_cast<int>(rng() % 6), sy = ty + static_cast<int>(rng() % 10);
          bool vertical = rng() % 2;
          // Each glyph is four strokes, either 1x4 vertical or 3x1 horizontal, placed up to 5
          // pixels right and 9 down within its 7-pixel cell.
          pb.fillRect(Rect(sx, sy, sx + (vertical ? 1 : 3), sy + (vertical ? 4 : 1)), ink);
        }
      }
    }
  }
}

// Each channel is a slow gradient plus one noise value from 0 to 23, shared by all three channels
// and masked to 8 bits. For example, x=16, y=10 and n=3 give (5, 8, 5).
inline void fillPhoto(ManagedPixelBuffer& pb, uint32_t seed) {
  std::mt19937 rng(seed);
  const Rect all = pb.getRect();
  for (int y = all.y1; y < all.y2; ++y) {
    for (int x = all.x1; x < all.x2; ++x) {
      int n = static_cast<int>(rng() % 24);
      pb.setPixel(Point(x, y), pixelOf(pb, (x / 8 + n) & 0xff, (y / 5 + 2 * n) & 0xff,
                                       ((x + y) / 11 + n) & 0xff));
    }
  }
}

}  // namespace rfb::testing

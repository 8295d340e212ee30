// Points and rectangles of the pixel model. Rectangles exclude x2 and y2.
#pragma once

#include <algorithm>
#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

struct Point {
  int x = 0, y = 0;

  Point() = default;
  Point(int x_, int y_) : x(x_), y(y_) {}
  bool operator==(const Point&) const = default;
  Point operator+(const Point& o) const { return Point(x + o.x, y + o.y); }
  Point operator-(const Point& o) const { return Point(x - o.x, y - o.y); }
  Point operator-() const { return Point(-x, -y); }
  bool isZero() const { return x == 0 && y == 0; }

  // Wire form of copy deltas: x then y, big-endian signed 32-bit.
  void write(rdr::OutStream& os) const;
  void read(rdr::InStream& is);
};

struct Rect {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;

  Rect() = default;
  Rect(int x1_, int y1_, int x2_, int y2_) : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}
  static Rect fromSize(Point tl, int w, int h) { return Rect(tl.x, tl.y, tl.x + w, tl.y + h); }
  bool operator==(const Rect&) const = default;

  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  Point tl() const { return Point(x1, y1); }
  Point br() const { return Point(x2, y2); }
  bool isEmpty() const { return x1 >= x2 || y1 >= y2; }
  // Pixel count as 64 bits: 0 for an empty rect.
  int64_t area() const { return isEmpty() ? 0 : int64_t{x2 - x1} * (y2 - y1); }

  // An empty result never has x1 > x2 or y1 > y2.
  Rect intersect(const Rect& o) const {
    Rect r;
    r.x2 = std::min(x2, o.x2);
    r.y2 = std::min(y2, o.y2);
    r.x1 = std::min(r.x2, std::max(x1, o.x1));
    r.y1 = std::min(r.y2, std::max(y1, o.y1));
    return r;
  }
  bool encloses(const Rect& o) const {
    return x1 <= o.x1 && y1 <= o.y1 && x2 >= o.x2 && y2 >= o.y2;
  }
  bool contains(Point p) const { return p.x >= x1 && p.x < x2 && p.y >= y1 && p.y < y2; }
  Rect translate(Point d) const { return Rect(x1 + d.x, y1 + d.y, x2 + d.x, y2 + d.y); }

  // Wire form: the top-left point, then the bottom-right one.
  void write(rdr::OutStream& os) const;
  void read(rdr::InStream& is);

  // "%d,%d to %d,%d" into buf; returns buf.
  static constexpr int printBufferSize = 48;
  const char* print(char* buf) const;
};

}  // namespace rfb

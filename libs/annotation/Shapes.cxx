/*
 * Implements the shape types. Each shape can read and write its wire form field by field, shift by
 * an offset with wraparound, give bounds grown by its width, describe itself for logs and check
 * received values against the desktop. A line sequence caches its bounding box and recomputes it
 * after every change to its points. colourPalette turns a viewer counter into a palette colour
 * with fixed alpha.
 */
#include <annotation/Shapes.h>

#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstdio>

namespace annotation {

namespace {

constexpr uint32_t kPalette[32] = {
    0x48D1CC, 0xFF0000, 0x228B22, 0x9400D3, 0xFFA500, 0x4169E1, 0xFF69B4, 0xFFD700,
    0x008B8B, 0xCD5C5C, 0x32CD32, 0xDA70D6, 0xFF7F50, 0x000080, 0xC71585, 0xFFFF00,
    0x00FFFF, 0xDC143C, 0x00FF00, 0x6A5ACD, 0xD2691E, 0x00BFFF, 0xFFC0CB, 0xB8860B,
    0xAFEEEE, 0x8B0000, 0x90EE90, 0x8B008B, 0xF4A460, 0x0000FF, 0xFF1493, 0xBDB76B,
};

// The comparison is done in 64 bits so the margin cannot overflow. For example, with area
// (0,0,1920,1080), x is accepted from -1024 up to 2943.
bool pointWithin(LinePoint p, const rfb::Rect& area) {
  return int64_t(p.x) >= int64_t(area.x1) - kCoordinateMargin &&
         int64_t(p.x) < int64_t(area.x2) + kCoordinateMargin &&
         int64_t(p.y) >= int64_t(area.y1) - kCoordinateMargin &&
         int64_t(p.y) < int64_t(area.y2) + kCoordinateMargin;
}

bool widthWithin(int32_t w) {
  return w >= 1 && w <= kMaxWidth;
}

Bounds around(LinePoint p, int64_t w) {
  return {p.x - w, p.y - w, p.x + w, p.y + w};
}

}  // namespace

std::unique_ptr<ShapeData> ShapeData::create(int type) {
  if (type == Line) return std::make_unique<LineData>();
  return nullptr;
}

// The counter is masked to five bits, so colours repeat every 32 viewers; for example, counter 33
// takes entry 1.
uint32_t colourPalette(uint32_t counter) {
  return kPalette[counter & 0x1F] | 0xA0000000u;
}

// --- LineData ---------------------------------------------------------------------------------

void LineData::read(rdr::InStream& in) {
  start.x = in.readS32();
  end.x = in.readS32();
  start.y = in.readS32();
  end.y = in.readS32();
  w = in.readS32();
}

// Writes the fields in the same order read takes them.
void LineData::write(rdr::OutStream& out) const {
  out.writeS32(start.x);
  out.writeS32(end.x);
  out.writeS32(start.y);
  out.writeS32(end.y);
  out.writeS32(w);
}

void LineData::translate(int32_t dx, int32_t dy) {
  // Wraps as the wire's two's complement would; limits are checked on the result.
  auto add = [](int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); };
  start = {add(start.x, dx), add(start.y, dy)};
  end = {add(end.x, dx), add(end.y, dy)};
}

// For example, start (10,20), end (30,5) and width 10 give (0,-5,40,30).
Bounds LineData::bounds() {
  const int64_t width = w;
  return {std::min<int64_t>(start.x, end.x) - width, std::min<int64_t>(start.y, end.y) - width,
          std::max<int64_t>(start.x, end.x) + width, std::max<int64_t>(start.y, end.y) + width};
}

std::string LineData::describe() const {
  char buf[128];
  std::snprintf(buf, sizeof buf, "Line, width: %d point: %d,%d point: %d,%d", w, start.x, start.y,
                end.x, end.y);
  return buf;
}

bool LineData::withinLimits(const rfb::Rect& area) const {
  return widthWithin(w) && pointWithin(start, area) && pointWithin(end, area);
}

// --- LineSequenceData -------------------------------------------------------------------------

void LineSequenceData::read(rdr::InStream& in) {
  w = in.readS32();
  const uint32_t count = in.readU32();
  // The count is checked before reserve, so a hostile count cannot make the reader allocate for
  // billions of points.
  if (count > kMaxPoints)
    throw plat::ProtocolError("Maximum number of annotation line sequence points exceeded");
  points.clear();
  points.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    LinePoint p;
    p.x = in.readS32();
    p.y = in.readS32();
    points.push_back(p);
  }
  recompute();
}

void LineSequenceData::write(rdr::OutStream& out) const {
  out.writeS32(w);
  out.writeU32(static_cast<uint32_t>(points.size()));
  for (const LinePoint& p : points) {
    out.writeS32(p.x);
    out.writeS32(p.y);
  }
}

void LineSequenceData::translate(int32_t dx, int32_t dy) {
  for (LinePoint& p : points)
    p = {static_cast<int32_t>(uint32_t(p.x) + uint32_t(dx)),
         static_cast<int32_t>(uint32_t(p.y) + uint32_t(dy))};
  recompute();
}

void LineSequenceData::add(LinePoint p) {
  points.push_back(p);
  recompute();
}

// Starts from the first point, or from the origin when there are none, so an empty sequence of
// width 10 gives (-10,-10,10,10).
void LineSequenceData::recompute() {
  cached_ = around(points.empty() ? LinePoint{} : points.front(), w);
  for (const LinePoint& p : points) {
    const Bounds b = around(p, w);
    cached_ = {std::min(cached_.left, b.left), std::min(cached_.top, b.top),
               std::max(cached_.right, b.right), std::max(cached_.bottom, b.bottom)};
  }
}

Bounds LineSequenceData::bounds() {
  // An empty or inverted cache, as in a default-constructed sequence, is filled on first use.
  if (cached_.left >= cached_.right || cached_.top >= cached_.bottom) recompute();
  return cached_;
}

std::string LineSequenceData::describe() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "Line sequence, width %d", w);
  std::string s = buf;
  for (const LinePoint& p : points) {
    std::snprintf(buf, sizeof buf, " point %d,%d", p.x, p.y);
    s += buf;
  }
  return s;
}

// An empty point list passes once the width is in range.
bool LineSequenceData::withinLimits(const rfb::Rect& area) const {
  if (!widthWithin(w)) return false;
  return std::all_of(points.begin(), points.end(),
                     [&](LinePoint p) { return pointWithin(p, area); });
}

}  // namespace annotation

// What a technician draws: shapes in desktop pixels, with their wire forms (big-endian, signed
// values in two's complement), the colours a viewer is given and the limits a received shape
// must keep.
#pragma once

#include <rfb/Rect.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace annotation {

enum ShapeType : int32_t { Line = 0, LineSequence = 1 };

// Right and bottom exclusive; 64 bits so that no received value overflows.
struct Bounds {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Bounds&) const = default;
  bool overlaps(const rfb::Rect& r) const {
    return left < r.x2 && r.x1 < right && top < r.y2 && r.y1 < bottom;
  }
};

class ShapeData {
 public:
  virtual ~ShapeData() = default;
  virtual void read(rdr::InStream& in) = 0;
  virtual void write(rdr::OutStream& out) const = 0;
  virtual void translate(int32_t dx, int32_t dy) = 0;
  // Grown by the line width on every side.
  virtual Bounds bounds() = 0;
  virtual std::string describe() const = 0;
  virtual ShapeType type() const = 0;
  virtual int32_t width() const = 0;
  // Whether every point lies within area grown by kCoordinateMargin and the width is within
  // 1..kMaxWidth: what the server and the annotator take from a viewer.
  virtual bool withinLimits(const rfb::Rect& area) const = 0;

  // A line for type 0; null for any other type (a line sequence is only ever assembled).
  static std::unique_ptr<ShapeData> create(int type);
};

constexpr int32_t kMaxWidth = 256;
constexpr int32_t kCoordinateMargin = 1024;

struct LinePoint {
  int32_t x = 0, y = 0;
  bool operator==(const LinePoint&) const = default;
};

// A straight segment; on the wire x1, x2, y1, y2, width (20 bytes).
class LineData : public ShapeData {
 public:
  LineData() = default;
  LineData(LinePoint start, LinePoint end, int32_t width) : start(start), end(end), w(width) {}

  void read(rdr::InStream& in) override;
  void write(rdr::OutStream& out) const override;
  void translate(int32_t dx, int32_t dy) override;
  Bounds bounds() override;
  std::string describe() const override;
  ShapeType type() const override { return Line; }
  int32_t width() const override { return w; }
  bool withinLimits(const rfb::Rect& area) const override;

  LinePoint start, end;
  int32_t w = 0;
};

// A polyline; on the wire width, u32 count (at most kMaxPoints), then x and y per point.
class LineSequenceData : public ShapeData {
 public:
  static constexpr uint32_t kMaxPoints = 0xFFFF;

  LineSequenceData() = default;
  explicit LineSequenceData(int32_t width) : w(width) {}

  void read(rdr::InStream& in) override;
  void write(rdr::OutStream& out) const override;
  void translate(int32_t dx, int32_t dy) override;
  Bounds bounds() override;
  std::string describe() const override;
  ShapeType type() const override { return LineSequence; }
  int32_t width() const override { return w; }
  bool withinLimits(const rfb::Rect& area) const override;

  void add(LinePoint p);

  int32_t w = 0;
  std::vector<LinePoint> points;

 private:
  void recompute();
  Bounds cached_;
};

// The colour of the n-th viewer activated since none was active: one of 32, with alpha 0xA0.
uint32_t colourPalette(uint32_t counter);
constexpr uint32_t kDefaultColour = 0xA048D1CC;
constexpr int32_t kDefaultWidth = 10;

}  // namespace annotation

// One annotation in the annotator: a shape with its colour, its owner and its fade schedule,
// and the portable part of the windows that show annotations.
#pragma once

#include <annotation/Shapes.h>

#include <rfb/Rect.h>

#include <cstdint>
#include <memory>
#include <set>
#include <tuple>

namespace annotation {

struct Annotation {
  // From an "Add": the fade starts at now + delay (never for a negative delay) and takes
  // duration (never for a negative one).
  Annotation(int32_t owner, std::unique_ptr<ShapeData> shape, uint32_t colour, int32_t delay,
             int32_t duration, int32_t serial, int64_t now);
  // A drawable: what a line group is drawn as, replacing what lies below it.
  Annotation(int32_t owner, std::unique_ptr<ShapeData> shape, uint32_t colour, int32_t serial,
             int32_t group);

  // The colour at fade step s: the alpha falls in steps equal parts to 0.
  uint32_t colourAt(int32_t s) const;
  uint32_t currentColour() const { return colourAt(step); }
  // When the next step falls due; the largest value for never.
  int64_t nextDue() const;
  void beginFade(int64_t now);
  void advance(int64_t now);
  bool valid() const;
  Bounds bounds() const { return shape->bounds(); }
  bool fadedOut() const { return step >= steps; }

  int32_t owner;
  int type;
  std::unique_ptr<ShapeData> shape;
  uint32_t colour;
  uint32_t rgb;
  int64_t duration;
  int32_t steps;
  int64_t start;
  int32_t step = 0;
  int32_t serial;
  int32_t group;
  int compositing;  // 0 over, 1 replace
};

using AnnotationPtr = std::shared_ptr<Annotation>;

struct ByGroupSerial {
  bool operator()(const AnnotationPtr& a, const AnnotationPtr& b) const {
    return std::tie(a->group, a->serial) < std::tie(b->group, b->serial);
  }
};
using AnnotationSet = std::set<AnnotationPtr, ByGroupSerial>;

// One window over one monitor. rect is the area, in the annotations' coordinates, that it shows.
class Window {
 public:
  explicit Window(const rfb::Rect& rect) : rect(rect) {}
  virtual ~Window() = default;
  virtual void translate(int dx, int dy) { rect = rect.translate({dx, dy}); }
  virtual float dpi() = 0;
  virtual void show(bool visible) = 0;
  // dpi() / 96, asked once.
  float dpiScale() {
    if (dpiScale_ < 0) dpiScale_ = dpi() / 96.0f;
    return dpiScale_;
  }

  bool visible = false;
  rfb::Rect rect;

 private:
  float dpiScale_ = -1;
};

}  // namespace annotation

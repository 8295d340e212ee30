// What drives an annotator: the server's proxy of the annotator process implements it by sending
// messages, the annotator process by drawing.
#pragma once

#include <annotation/Shapes.h>

#include <cstdint>
#include <memory>

namespace annotation {

// Fade delay in the low, fade duration in the high 32 bits.
constexpr int64_t packTiming(int32_t delay, int32_t duration) {
  return static_cast<int64_t>((uint64_t(uint32_t(duration)) << 32) | uint32_t(delay));
}
constexpr int32_t timingDelay(int64_t timing) {
  return static_cast<int32_t>(uint32_t(uint64_t(timing)));
}
constexpr int32_t timingDuration(int64_t timing) {
  return static_cast<int32_t>(uint32_t(uint64_t(timing) >> 32));
}

class AnnotatorWorker {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void availabilityChanged(bool available) = 0;
  };

  virtual ~AnnotatorWorker() = default;
  virtual void start() = 0;
  virtual void addAnnotation(int32_t owner, int type, std::unique_ptr<ShapeData> shape,
                             int64_t timing, uint32_t colour) = 0;
  virtual void removeAnnotations(int32_t owner, bool fade) = 0;
  virtual void removeAll(bool fade) = 0;
  virtual void desktopChanged() = 0;
  virtual bool isAvailable() = 0;
  virtual void relaunch() = 0;
  // Null or empty: every monitor.
  virtual void setMonitor(const char* deviceName) = 0;
};

}  // namespace annotation

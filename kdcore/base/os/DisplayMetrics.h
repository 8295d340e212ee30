// What laying out windows needs to know of the display: the size of text in a font, the frame
// the window system draws around a window, and the monitors with their work areas.
//
// Without a display the fixed metrics apply: a font is its line height in pixels (0: the
// default, 16), every character is half as wide, windows have no frame, and there is one monitor
// as big as the X screen would be by default. The GTK back-end installs metrics of its own
// (Pango), and MonitorMetricsX11 takes the monitors from RandR.
#pragma once

#include <os/WindowSystem.h>
#include <rfb/Rect.h>

#include <plat/String.h>

#include <vector>

namespace os {

class XDisplay;

class DisplayMetrics {
 public:
  struct Monitor {
    rfb::Rect monitor;
    rfb::Rect work;
    plat::String device;
  };

  virtual ~DisplayMetrics() = default;

  virtual int lineHeight(intptr_t font) = 0;
  // The width of len bytes of UTF-8 text on one line.
  virtual int textExtent(intptr_t font, const char* text, size_t len) = 0;
  // What the frame adds on each side: x1 left, y1 top, x2 right, y2 bottom.
  virtual rfb::Rect frameInsets(unsigned style, unsigned exStyle) = 0;
  virtual std::vector<Monitor> monitors() = 0;

  // The monitor that overlaps r most, else the nearest one.
  Monitor monitorNear(const rfb::Rect& r);
  // The monitor of that name in any case; false when there is none.
  bool monitorNamed(const char* device, Monitor* out);

  // The installed metrics, else the fixed ones. Install from the thread that lays out, before
  // it does; null goes back to the fixed ones. Not owned.
  static DisplayMetrics& current();
  static void install(DisplayMetrics* metrics);
};

class FixedMetrics : public DisplayMetrics {
 public:
  static constexpr int kDefaultLineHeight = 16;

  int lineHeight(intptr_t font) override;
  int textExtent(intptr_t font, const char* text, size_t len) override;
  rfb::Rect frameInsets(unsigned style, unsigned exStyle) override { return {}; }
  std::vector<Monitor> monitors() override;
};

// Fixed text metrics, and the monitors of an X display.
class MonitorMetricsX11 : public FixedMetrics {
 public:
  // The display must outlive the metrics.
  explicit MonitorMetricsX11(const XDisplay& dpy) : dpy_(dpy) {}
  std::vector<Monitor> monitors() override;

 private:
  const XDisplay& dpy_;
};

// The detector of a press followed by pointer moves that becomes a drag.
struct DragDetector {
  rfb::Point start;
  bool started = false;

  void reset(const rfb::Point& p) {
    start = p;
    started = false;
  }
  // True once per reset: for the first move further than (10 x ppmm + 4) / 8 pixels in x or y.
  bool moved(const rfb::Point& p);
};

}  // namespace os

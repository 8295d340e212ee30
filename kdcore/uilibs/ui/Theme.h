// The desktop theme's look of a kind of control, for back-ends that draw a control themselves.
//
// A Theme holds the GTK style of one control class ("button", "combobox", ...) as the widget of
// the given window shows it, and draws its background and frame or reads its colour, margins and
// size. Without a display (or a widget) there is no theme: operations answer false and draw
// nothing, so callers draw a plain fallback.
//
// User-interface thread only.
#pragma once

#include <os/WindowSystem.h>
#include <plat/getColor.h>
#include <rfb/Rect.h>

typedef struct _cairo cairo_t;
typedef struct _GtkStyleContext GtkStyleContext;

namespace ui {

class Theme {
 public:
  // States of a part.
  static constexpr int kNormal = 0, kHot = 1, kPressed = 2, kDisabled = 3, kFocused = 4;

  static Theme button(os::Hwnd window) { return open(window, "button"); }
  static Theme comboBox(os::Hwnd window) { return open(window, "combobox"); }
  static Theme header(os::Hwnd window) { return open(window, "header"); }
  static Theme listView(os::Hwnd window) { return open(window, "treeview"); }
  static Theme tab(os::Hwnd window) { return open(window, "notebook"); }
  static Theme toolbar(os::Hwnd window) { return open(window, "toolbar"); }
  // The general form: the CSS node name of the control.
  static Theme open(os::Hwnd window, const char* className);

  Theme(Theme&& other) noexcept : style_(other.style_) { other.style_ = nullptr; }
  ~Theme();
  Theme(const Theme&) = delete;
  Theme& operator=(const Theme&) = delete;

  bool isOpen() const { return style_ != nullptr; }

  // Background and frame of a part in the state, clipped to clip (empty: none).
  bool drawBackground(cairo_t* cr, int part, int state, const rfb::Rect& r, const rfb::Rect& clip);
  // What remains of r inside the frame and padding.
  bool backgroundContentRect(int part, int state, const rfb::Rect& r, rfb::Rect* content);
  // The text colour of a part in the state.
  bool color(int part, int state, plat::Rgb* out);
  // The margins around a part (x1 left, y1 top, x2 right, y2 bottom).
  bool margins(int part, int state, rfb::Rect* out);
  // The minimum size of a part.
  bool partSize(int part, int state, rfb::Point* out);

  // A theme is there to draw with.
  static bool isAppThemed();

 private:
  explicit Theme(GtkStyleContext* style) : style_(style) {}
  void setState(int state);

  GtkStyleContext* style_;
};

}  // namespace ui

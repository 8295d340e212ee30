// The tool tips of one dialog: a tip per control window, shown by GTK while the pointer rests on
// the control. The text shows as it is ("&" is no mnemonic), cut after its first 512 bytes (at a
// whole character) and wrapped at the tip's maximum width.
//
// User-interface thread only.
#pragma once

#include <os/WindowSystem.h>

#include <map>
#include <string>

namespace ui {

class ToolTip {
 public:
  static constexpr size_t kMaxTextBytes = 512;

  ToolTip() = default;
  // Takes its tips off their controls.
  ~ToolTip();
  ToolTip(const ToolTip&) = delete;
  ToolTip& operator=(const ToolTip&) = delete;

  // With text: adds the control's tip with the maximum width in pixels, or replaces the text of
  // the tip it has (its width stays). Without: removes the tip. True when done.
  bool setTip(os::Hwnd control, const char* text, int maxWidth);

  // The control's tip as it shows (null: none) and its maximum width.
  const char* tipText(os::Hwnd control) const;
  int maxWidth(os::Hwnd control) const;
  size_t size() const { return tips_.size(); }

 private:
  struct Tip {
    std::string text;
    int maxWidth = 0;
  };
  friend struct ToolTipQuery;
  void attach(os::Hwnd control);
  void detach(os::Hwnd control);

  std::map<os::Hwnd, Tip> tips_;
};

}  // namespace ui

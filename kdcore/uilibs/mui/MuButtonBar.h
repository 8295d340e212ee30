// A row of standard buttons (OK, Cancel, Yes, ...) in their fixed order, right-aligned, with
// custom buttons gathered at the left; it can name the dialog's default and cancel buttons.
// Not an element: it builds its layout in a container and removes it when destroyed.
#pragma once

#include <map>

namespace mui {

class MuButton;
class MuContainer;
class MuDialog;
class MuElement;
class MuFrame;
class MuLayout;
class MuSpacer;

class MuButtonBar {
 public:
  // Button kinds, any combination of which a bar takes.
  static constexpr int kOk = 0x1, kCancel = 0x2, kApply = 0x4, kYes = 0x8, kNo = 0x10, kBack = 0x20,
                       kNext = 0x40, kContinue = 0x80, kSave = 0x100, kOpen = 0x200,
                       kCustom = 0x1000;

  // Built directly in a dialog, the bar is a bottom band: the frame "buttons" holding the
  // layout "layout"; elsewhere, the layout "buttons".
  MuButtonBar(MuContainer* container, int kinds, bool setDefaults);
  ~MuButtonBar();
  MuButtonBar(const MuButtonBar&) = delete;
  MuButtonBar& operator=(const MuButtonBar&) = delete;

  // Replaces the buttons; with setDefaults the first of OK, Yes, Continue, Next, Save and Open
  // becomes the dialog's default button and the first of Cancel and No its cancel button.
  void setButtons(int kinds, bool setDefaults);
  // One standard button at the end, or (kCustom) one with the id and label left of the earlier
  // custom ones; null for an unknown kind.
  MuButton* addButton(int kind, const char* id = nullptr, const char* label = nullptr);
  // The kind of one of the bar's buttons, 0 for anything else.
  int kindOf(MuElement* element) const;
  // For kCustom, the custom button of that id.
  MuButton* find(int kind, const char* id = nullptr) const;
  void setEnabled(bool enabled);

  MuLayout* layout() const { return layout_; }
  MuFrame* frame() const { return frame_; }

 private:
  void clearDialogButtons();

  MuContainer* container_;
  MuFrame* frame_ = nullptr;
  MuLayout* layout_ = nullptr;
  MuSpacer* leading_ = nullptr;
  MuElement* anchor_ = nullptr;
  MuSpacer* gap_ = nullptr;
  std::map<MuElement*, int> buttons_;
};

}  // namespace mui

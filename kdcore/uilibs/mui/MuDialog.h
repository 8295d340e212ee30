// The top-level element: a window whose content is a list of panels, bands fixed at the top or
// bottom and content panels that fill the rest inside a margin; its default and cancel buttons,
// which Return and Escape reach; the close protocol, and the owner's callbacks.
//
// The window itself (its modal loop, placement, keyboard) is the back-end's.
#pragma once

#include <mui/MuElement.h>

#include <ui/Menu.h>

namespace ui {
class MenuBar;
}

namespace mui {

// The owner's answer to the default (0, Return) and cancel (1, Escape) actions.
class ActionKeyCallback {
 public:
  virtual ~ActionKeyCallback() = default;
  // True when the owner handled the action.
  virtual bool actionKey(int index, MuDialog* dialog) = 0;
};

// A press of the left button anywhere in the dialog; true when consumed.
class ClickCallback {
 public:
  virtual ~ClickCallback() = default;
  virtual bool clicked(MuDialog* dialog) = 0;
};

// Keys pressed in the dialog, as key symbols with modifier bits; it hears each key before the
// focused control does, and cannot keep it from the control.
class KeyListener {
 public:
  static constexpr int32_t kShift = 0x2000000;
  static constexpr int32_t kControl = 0x4000000;
  static constexpr int32_t kAlt = 0x8000000;

  virtual ~KeyListener() = default;
  virtual void keyPressed(int32_t key) = 0;
};

class MuDialog : public MuContainer {
 public:
  // Dialog flags.
  static constexpr int kFixedSize = 0x1;
  static constexpr int kNoHide = 0x2;
  static constexpr int kDisableClose = 0x4;
  static constexpr int kModalOwner = 0x8;
  static constexpr int kModal = 0x10;
  static constexpr int kTool = 0x20;
  static constexpr int kFitContent = 0x40;
  static constexpr int kTopmost = 0x80;
  static constexpr int kPopup = 0x100;
  static constexpr int kThinBorder = 0x200;
  static constexpr int kNoActivate = 0x400;
  static constexpr int kDesktopChild = 0x800;
  static constexpr int kAbsFixedSize = 0x1000;
  static constexpr int kAutoHide = 0x2000;

  // Panel modes.
  static constexpr int kContent = 0, kTopBand = 1, kBottomBand = 2;

  // The key symbols of the two actions.
  static constexpr int kReturn = 0xFF0D;
  static constexpr int kEscape = 0xFF1B;

  class CloseCallback {
   public:
    virtual ~CloseCallback() = default;
    virtual bool allowClose(MuDialog* dialog) = 0;
  };

  class MoveCallback {
   public:
    virtual ~MoveCallback() = default;
    // True when a left press on element at point (dialog coordinates) starts moving the window.
    virtual bool allowMove(MuDialog* dialog, MuElement* element, Point p) = 0;
  };
  // Moving from anywhere but a button; anywhere but a button, a list or a check box.
  static MoveCallback* moveExceptButtons();
  static MoveCallback* moveExceptControls();

  // Through the installed creator; not added anywhere.
  static MuDialog* create(const char* id, const char* title, Size size, int flags,
                          MuDialog* ownerDialog, uintptr_t ownerWindow);
  // The root of the element's tree.
  static MuDialog* getDialog(MuElement* element);
  // Return gives 0, Escape 1; false for any other key.
  static bool keyToAction(int key, int* index);

  MuDialog(const char* id, Size size, int flags, MuDialog* ownerDialog, uintptr_t ownerWindow);
  ~MuDialog() override;

  virtual void setHint(int width, int height) {}
  virtual uintptr_t nativeHandle() { return 0; }
  virtual void setOwner(uintptr_t window) { ownerWindow_ = window; }
  // 0 the default button, 1 the cancel button; not owned.
  virtual void setButton(int index, MuElement* element);
  virtual void setTitle(const char* text) = 0;
  virtual Size getFrameSize() { return getSize(); }
  virtual Size getScreenSize() = 0;
  // The window's menu bar, made on the first call (its items then go to the callback); null
  // where the dialog has none. Its accelerators work while the dialog has the keyboard.
  virtual ui::MenuBar* menuBar(ui::Menu::Callback* callback) { return nullptr; }
  // A key down (virtual key, os::kKeyShift...) that an accelerator of the menu bar holds chooses
  // that item: true then.
  virtual bool menuAccelerator(int vk, intptr_t modifiers) { return false; }
  virtual void setClipboardText(const char* text) {}
  // The element that took the keyboard focus.
  virtual void focusChanged(MuElement* element) {}

  void setPanelMode(MuElement* element, int mode);
  // False when the close callback refuses; else hides, sends DialogClosed and returns true.
  bool requestClose();
  // The key callback first; else the button, when there and active, sends Activated.
  bool triggerButton(int index);
  bool handleKey(int key);

  MuElement* getChild(int index) override;
  int getChildCount() override { return static_cast<int>(panels.size()); }
  void addChild(MuElement* element) override;
  void eraseChild(MuElement* element) override;
  void removeAllChildren() override;
  void layoutChildren() override;
  // Places the panels, then fits the height.
  void doLayout() override;
  void setPos(Point p) override;
  const char* typeName() const override { return "dialog"; }
  plat::DString dumpState() override;

  // The height the panels need at the current width (or at another), when the flags ask for
  // fitting; -1 when they do not.
  int fittedHeight() { return fittedHeightFor(getSize().width); }
  int fittedHeightFor(int width);

  int dialogFlags;
  int margin;
  ActionKeyCallback* keyCallback = nullptr;
  ClickCallback* clickCallback = nullptr;
  MoveCallback* moveCallback = nullptr;
  CloseCallback* closeCallback = nullptr;
  KeyListener* keyListener = nullptr;

  MuElement* button(int index) const { return buttons_[index]; }
  uintptr_t ownerWindow() const { return ownerWindow_; }
  bool positioned() const { return positioned_; }
  int panelMode(MuElement* element) const;

 private:
  struct Panel {
    std::unique_ptr<MuElement> element;
    int mode;
  };

  std::vector<Panel> panels;
  int contentHeight_;
  uintptr_t ownerWindow_;
  bool positioned_ = false;
  MuElement* buttons_[2] = {nullptr, nullptr};
};

}  // namespace mui

// The headless back-end: the toolkit without a display, for tests and for machines without one.
//
// Every element's peer is a synthetic window of the window system (os/WindowSystem.h), child of
// its parent element's window, so placement, visibility and the window tree are the window
// system's. Text is measured with the installed display metrics (os::FixedMetrics unless a test
// installs others): a style's font is its line height, 32 eighths of a millimetre at size 120
// scaled by "ppmm" and "TextSizeFactor" (16 pixels at 96 dpi), and every character is half as
// wide. The controls measure as follows (s: spacing, g: labelGap, h: line height):
//
// - push button: the larger of buttonWidth and the text (plus 80 units with the shield) plus
//   2 s, by the larger of controlHeight and h + s; a hyperlink button: its text;
// - check box and radio button: h + g + text, by h;
// - choice, edit, superbox: label text + g (when labelled) + buttonWidth, by controlHeight (an
//   edit of several lines: heightForLines); a choice that a display's control shows: label
//   text + g + the control's least width, by the larger of the label and the control;
// - static and markup text: the text wrapped at the width, by its lines;
// - image: its size; line: its thickness across; slider: buttonWidth by controlHeight;
// - list: its columns (iconSize for pictures, buttonWidth for texts), by 4 controlHeight;
// - frame: its child plus the margins (a titled frame adds h at the top); scroll bars and tabs
//   are kScrollBar and controlHeight thick.
//
// Values live in the headless peers. A keyboard (Tab order, Return, Escape, Space) and a pointer
// (press, release, double click at a dialog point) drive the dialogs as a user would; the
// clipboard is a text the toolkit object keeps.
//
// User-interface thread only.
#pragma once

#include <mui/MuElement.h>

#include <os/Window.h>
#include <ui/Menu.h>

#include <functional>

namespace mui {

class MuChoice;
class MuDialog;
class MuEdit;
class MuPopupMenu;

class MuiHeadless : public Mui {
 public:
  static constexpr int kScrollBar = 16;

  // Installs itself as the toolkit object and its creators; uninstalls both when destroyed.
  MuiHeadless();
  ~MuiHeadless() override;

  static MuiHeadless& instance();

  // The element holding the keyboard focus (null for none).
  MuElement* focused() const { return focused_; }
  void setFocused(MuElement* element) { focused_ = element; }
  void forget(MuElement* element);

  const std::string& clipboard() const { return clipboard_; }
  void setClipboard(const char* text) { clipboard_ = text ? text : ""; }

  // The pointer's screen position, where showAtPointer opens a menu.
  Point pointer() const { return pointer_; }
  bool cursorPos(Point& screen) override {
    screen = pointer_;
    return true;
  }
  void setPointer(Point screen) { pointer_ = screen; }
  // What the user picks from a popup menu shown at a screen point: an item of its menu, or null
  // (the menu dismissed, as it is when no chooser is set).
  using MenuChooser = std::function<ui::Menu::Item*(MuPopupMenu& menu, Point at)>;
  void setMenuChooser(MenuChooser chooser) { menuChooser_ = std::move(chooser); }
  ui::Menu::Item* chooseFromMenu(MuPopupMenu& menu, Point at) {
    return menuChooser_ ? menuChooser_(menu, at) : nullptr;
  }

  // The line height of a style's font at the current "ppmm" and "TextSizeFactor".
  static int lineHeight(const plat::Markup::Style& style);

  // A back-end that shows the headless layout on a display hears of every new element, once its
  // peer exists, and of every label or value set from code.
  virtual void elementCreated(MuElement* element) {}
  virtual void elementChanged(MuElement* element) {}
  // Code gave the element the keyboard focus; false when the back-end leaves the focus where it
  // is (and the element does not have it).
  virtual bool elementFocused(MuElement* element) { return true; }
  // An edit's selection as its control shows it, in bytes of its text: code set [from, to)
  // (from -1: no selection, the caret stays), and what the user left there (false where no
  // control shows the edit).
  virtual void editSelectionSet(MuEdit* edit, int from, int to) {}
  virtual bool editSelection(MuEdit* edit, int* from, int* to) { return false; }
  // The least size of the control that shows a choice, its label aside (its widest item and
  // drop-down button, by its height); false where no control shows it.
  virtual bool choiceControlSize(MuChoice* choice, Size* size) { return false; }
  // A dialog's default button is now another element (either may be null).
  virtual void defaultButtonChanged(MuElement* before, MuElement* now) {}

 private:
  MuElement* focused_ = nullptr;
  std::string clipboard_;
  Point pointer_;
  MenuChooser menuChooser_;
};

// A user at the keyboard and the pointer of the headless back-end.
namespace headless {

// Key symbols the keyboard knows besides characters.
inline constexpr int kTab = 0xFF09;
inline constexpr int kReturn = 0xFF0D;
inline constexpr int kEscape = 0xFF1B;
inline constexpr int kSpace = 0x20;
inline constexpr int kBackSpace = 0xFF08;
inline constexpr int kDelete = 0xFFFF;
inline constexpr int kShift = 0x2000000;
inline constexpr int kControl = 0x4000000;

// A key pressed in the dialog: Tab and Shift+Tab move the focus through the shown, enabled
// controls in tree order; in the focused edit Backspace and Delete delete the selection or the
// character before or after the caret, Control+A selects all, Control+V pastes the clipboard
// over the selection (each through its filter); Space presses the focused button or toggles the
// focused check box; Return presses the focused button, else the default button; Escape the
// cancel button. True when the key did something.
bool pressKey(MuDialog* dialog, int key);
// Types text into the focused edit, character by character through its filter.
void typeText(MuDialog* dialog, const char* text);
// A left click (press and release) at a point in the dialog's client area; double: a double
// click. The deepest shown element there gets it; false when there is none.
bool click(MuDialog* dialog, Point p, bool doubleClick = false);
// The pointer events one element hears, in its own coordinates.
bool mouse(MuElement* element, int type, Point p);

}  // namespace headless

}  // namespace mui

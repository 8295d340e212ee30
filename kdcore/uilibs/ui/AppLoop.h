// The application loop of the processes that show windows, its message box, and small window
// utilities.
//
// ui::AppLoop is os::AppLoop with two additions: GLib's main context folded into the main
// thread's loop (GTK's events, redraws and time-outs are served between the loop's descriptors
// and timers; see ui/linux/GlibSource.h), and every message offered to the thread's modeless
// dialogs before it is dispatched (ui/Dialog.h). It opens GTK on $DISPLAY when there is one;
// without a display the loop runs headless and message boxes only log.
//
// Modal loops (the message box, the toolkit's dialogs) never run the loop again: they pump it
// one turn at a time with pumpMessage, so every descriptor, socket and timer of the thread keeps
// running while they wait.
#pragma once

#include <os/AppLoop.h>
#include <os/WindowSystem.h>
#include <rfb/Rect.h>

#include <memory>

namespace ui {

class GlibSource;

class AppLoopImpl : public os::AppLoopImpl {
 public:
  bool preTranslate(plat::Msg* msg) override;
};

class AppLoop : public os::AppLoop {
 public:
  AppLoop();
  ~AppLoop() override;

 private:
  std::unique_ptr<GlibSource> glib_;
  struct Metrics;
  std::unique_ptr<Metrics> metrics_;
};

// One turn of the calling thread's loop as a modal loop runs it: serves the next message (after
// the modeless dialogs saw it), descriptor or due timer, waiting for one. False when the turn
// took a quit message, which is posted again for the loop outside.
bool pumpMessage();

// Message-box styles: the buttons (low four bits), the icon, the default button.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_CANCELTRYCONTINUE = 0x6;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

// The title of a message box: the product's display name without "®", then " - " and the
// suffix (the separator only when the name is not empty).
std::string msgBoxTitle(const char* suffix);
// Shows a modal message box (always on top, in front) over the owner window (0: none) and
// returns the id of the button pressed (os::IDOK, os::IDYES, ...), or 0 when it cannot be shown
// (no display) or a quit message ended it. Once the application's identity is set, OK, Cancel,
// Yes and No carry the program's own translated labels; before, the toolkit's. Closing the box
// answers Cancel when it has that button, OK when OK is its only one, and is refused otherwise.
// Text must be valid UTF-8 (plat::SystemException "MB2W" otherwise).
int msgBox(os::Hwnd owner, const char* text, unsigned style, const char* titleSuffix);
// A message box with the error icon, no owner and no suffix: the last word of a failed mode.
void errorBox(const char* text);
// Brings the message boxes this thread shows now to the front, with the keyboard.
void raiseMsgBoxes();

// Shows the window and puts it in front with the keyboard focus.
void showAndActivate(os::Hwnd window);
// The primary monitor's right and bottom.
rfb::Point desktopSize();
// The work area (the monitor less panels) of the primary monitor (RandR's primary, which on X
// need not be the monitor at (0, 0)).
rfb::Rect primaryWorkArea();

}  // namespace ui

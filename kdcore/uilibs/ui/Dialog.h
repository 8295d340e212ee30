// The thread's modeless dialogs, which see keyboard messages before the windows they are for.
//
// The toolkit's dialog peers register their top-level windows here when they make them and take
// them out when they go; the UI loop and the toolkit's modal loops offer every message to
// isDialogMessage before they dispatch it. A key message for a window inside a registered dialog
// goes first to that window as WM_GETDLGCODE: a window that answers DLGC_WANTMESSAGE (or wants
// tabs or arrows for those keys) gets the key; otherwise Enter and Escape become the dialog's
// WM_COMMAND IDOK and IDCANCEL, and other keys go to the window as they are. Either way the
// message is consumed.
//
// On a display GTK's own window does this for its widgets, and the GTK binding asks a bound
// window WM_GETDLGCODE in the same way before GTK moves the focus (ui/linux/GtkBinding.h).
//
// Per thread: each thread has its own list, used without locks.
#pragma once

#include <os/WindowSystem.h>
#include <plat/MsgQueue.h>

namespace ui {

class Dialog {
 public:
  // Newest first; a window may be registered more than once.
  static void addModeless(os::Hwnd dialog);
  // Takes out the newest registration of the window; nothing when there is none.
  static void removeModeless(os::Hwnd dialog);
  // Offers the message to the registered dialogs, newest first; true when one consumed it.
  static bool isDialogMessage(const plat::Msg& msg);
  // The same for one dialog.
  static bool isDialogMessage(os::Hwnd dialog, const plat::Msg& msg);
  // The next (or previous) visible WS_TABSTOP window after from among root's descendants in
  // creation order, wrapping around; from itself when it is the only one, 0 for none.
  static os::Hwnd nextTabItem(os::Hwnd root, os::Hwnd from, bool previous);
};

// The same list under the name the toolkit's dialogs know it by.
struct DialogMessageList {
  static void add(os::Hwnd dialog) { Dialog::addModeless(dialog); }
  static void remove(os::Hwnd dialog) { Dialog::removeModeless(dialog); }
  static bool isDialogMessage(const plat::Msg& msg) { return Dialog::isDialogMessage(msg); }
};

}  // namespace ui

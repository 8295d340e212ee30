/*
 * Implements the per-thread modeless dialog list and the keyboard routing for it. tlsModeless
 * grows at the back, so the walk offers a message to the newest dialog first. isWithin decides
 * whether the message's window lies inside a dialog, and tabStops gathers the candidates for
 * nextTabItem.
 */
#include <ui/Dialog.h>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// Oldest first; the walk goes from the back.
thread_local std::vector<os::Hwnd> tlsModeless;

bool isKeyMessage(unsigned msg) {
  return msg == os::WM_KEYDOWN || msg == os::WM_KEYUP || msg == os::WM_CHAR ||
         msg == os::WM_SYSKEYDOWN || msg == os::WM_SYSKEYUP || msg == os::WM_SYSCHAR;
}

bool isWithin(os::Hwnd window, os::Hwnd dialog) {
  for (os::Hwnd w = window; w; w = os::getParent(w))
    if (w == dialog) return true;
  return false;
}

void tabStops(os::Hwnd parent, std::vector<os::Hwnd>& out) {
  for (os::Hwnd child : os::childWindows(parent)) {
    unsigned style = os::getWindowStyle(child);
    // Recurses into every child, visible or not: only a window's own style decides whether it is a
    // stop.
    if ((style & os::WS_TABSTOP) && (style & os::WS_VISIBLE)) out.push_back(child);
    tabStops(child, out);
  }
}

}  // namespace

os::Hwnd Dialog::nextTabItem(os::Hwnd root, os::Hwnd from, bool previous) {
  std::vector<os::Hwnd> stops;
  tabStops(root, stops);
  if (stops.empty()) return 0;
  auto it = std::find(stops.begin(), stops.end(), from);
  // from is not among the stops: the last for previous, else the first.
  if (it == stops.end()) return previous ? stops.back() : stops.front();
  size_t i = static_cast<size_t>(it - stops.begin());
  size_t n = stops.size();
  // With 3 stops and from at index 0, previous gives (0 + 3 - 1) % 3 = 2, the last.
  return stops[previous ? (i + n - 1) % n : (i + 1) % n];
}

void Dialog::addModeless(os::Hwnd dialog) {
  tlsModeless.push_back(dialog);
}

void Dialog::removeModeless(os::Hwnd dialog) {
  auto it = std::find(tlsModeless.rbegin(), tlsModeless.rend(), dialog);
  // next(it).base() is the forward iterator to the element it points at.
  if (it != tlsModeless.rend()) tlsModeless.erase(std::next(it).base());
}

bool Dialog::isDialogMessage(const plat::Msg& msg) {
  // A dialog may go (and leave the list) while it handles the message: walk a copy.
  std::vector<os::Hwnd> dialogs = tlsModeless;
  for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
    if (isDialogMessage(*it, msg)) return true;
  return false;
}

bool Dialog::isDialogMessage(os::Hwnd dialog, const plat::Msg& msg) {
  // Not consumed: other dialogs and the caller's dispatch still see it.
  if (!isKeyMessage(msg.message) || !msg.window || !isWithin(msg.window, dialog)) return false;
  const os::WParam key = msg.wParam;
  os::LResult code =
      os::sendMessage(msg.window, os::WM_GETDLGCODE, key, reinterpret_cast<os::LParam>(&msg));
  bool wanted = (code & os::DLGC_WANTMESSAGE) || (key == os::VK_TAB && (code & os::DLGC_WANTTAB)) ||
                (key >= os::VK_LEFT && key <= os::VK_DOWN && (code & os::DLGC_WANTARROWS));
  // Only WM_KEYDOWN: Enter's WM_CHAR and key-up go on to the window.
  if (!wanted && msg.message == os::WM_KEYDOWN && (key == os::VK_RETURN || key == os::VK_ESCAPE)) {
    os::sendMessage(dialog, os::WM_COMMAND, key == os::VK_RETURN ? os::IDOK : os::IDCANCEL, 0);
    return true;
  }
  os::dispatchMessage(msg);
  return true;
}

}  // namespace ui

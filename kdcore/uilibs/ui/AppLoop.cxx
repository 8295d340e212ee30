/*
 * Implements the loop's pre-translation hook, one turn of a modal loop, the message-box title and
 * the primary-monitor queries. A turn hands each message to the modeless dialogs first and
 * translates and dispatches it only when none of them took it.
 */
#include <ui/AppLoop.h>
#include <ui/Dialog.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>
#include <os/DisplayMetrics.h>
#include <plat/Assertion.h>

namespace ui {

bool AppLoopImpl::preTranslate(plat::Msg* msg) {
  return Dialog::isDialogMessage(*msg);
}

bool pumpMessage() {
  io::FdManager* events = io::FdManager::current();
  PLAT_ASSERT(events);
  plat::Msg msg;
  // Waits with no time limit; a turn that gets no message still counts as a turn without a quit.
  if (!events->getMessage(&msg, -1)) return true;
  if (msg.message == plat::Msg::kQuit) {
    // The quit is posted again so that the outer loop also sees it and ends.
    os::postQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  if (!Dialog::isDialogMessage(msg)) {
    plat::MsgSource& source = plat::MsgSource::current();
    source.translateMessage(msg);
    source.dispatchMessage(msg);
  }
  return true;
}

std::string msgBoxTitle(const char* suffix) {
  std::string title = os::AppInfo::productNamePlain(true);
  if (suffix) {
    if (!title.empty()) title += " - ";
    title += suffix;
  }
  return title;
}

void errorBox(const char* text) {
  msgBox(0, text, MB_ICONERROR, nullptr);
}

namespace {

// The monitor lists name the primary monitor first. On X it need not be the one at (0, 0).
os::DisplayMetrics::Monitor primaryMonitor() {
  std::vector<os::DisplayMetrics::Monitor> monitors = os::DisplayMetrics::current().monitors();
  // With no monitors listed, the caller gets a default-constructed Monitor.
  return monitors.empty() ? os::DisplayMetrics::Monitor{} : monitors.front();
}

}  // namespace

rfb::Point desktopSize() {
  rfb::Rect r = primaryMonitor().monitor;
  // Uses the right and bottom edges, not width and height: a monitor at (100, 0) that is 800 wide
  // gives an x of 900.
  return rfb::Point(r.x2, r.y2);
}

rfb::Rect primaryWorkArea() {
  return primaryMonitor().work;
}

}  // namespace ui

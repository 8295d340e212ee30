/*
 * Finds which dialog element lies under the pointer and reports its id, type and state.
 * findElementAtCursor walks from the native window under the pointer up through its parents until
 * elementForWindow matches one to an element of a registered dialog, then asks that element for
 * its deepest child at the point. fullElementId and dumpState turn the element into text, read
 * both by inspectAtCursor and by the MuiInspector timer, which refreshes three static texts every
 * 200 ms. The file-wide inspector pointer allows one inspector at a time.
 */
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuiElementAtCursor.h>

#include <os/Window.h>
#include <plat/Assertion.h>
#include <ui/Fonts.h>

namespace mui {

namespace {

// Set by the constructor and cleared by the destructor; the assertion in the constructor stops a
// second inspector.
MuiInspector* inspector = nullptr;

// Depth first through containers; an element matching the window wins over its children, so asking
// for a dialog's own window yields the dialog.
MuElement* findElementByWindow(MuElement* element, uintptr_t window) {
  if (element->peer() && element->peer()->nativeWindow() == window) return element;
  if (auto* container = dynamic_cast<MuContainer*>(element)) {
    for (int i = 0, n = container->getChildCount(); i < n; ++i)
      if (MuElement* found = findElementByWindow(container->getChild(i), window)) return found;
  }
  return nullptr;
}

bool isWithin(os::Hwnd window, os::Hwnd ancestor) {
  for (os::Hwnd w = window; w; w = os::getParent(w))
    if (w == ancestor) return true;
  return false;
}

}  // namespace

MuElement* elementForWindow(uintptr_t window) {
  auto hwnd = static_cast<os::Hwnd>(window);
  // Windows that os::Window does not know are turned away before any dialog is searched.
  if (!hwnd || !Mui::installed() || !os::Window::fromHwnd(hwnd)) return nullptr;
  for (auto& [key, dialog] : Mui::instance().dialogsByKey()) {
    auto own = static_cast<os::Hwnd>(dialog->nativeHandle());
    // Only dialogs whose window is the given one or one of its ancestors are searched, sparing the
    // tree walk for the rest.
    if (!own || !isWithin(hwnd, own)) continue;
    if (MuElement* found = findElementByWindow(dialog, window)) return found;
  }
  return nullptr;
}

MuElement* findElementAtCursor() {
  Point p;
  if (!Mui::installed() || !Mui::instance().cursorPos(p)) return nullptr;
  // Climbing the parents lets a child window with no element of its own resolve to the nearest
  // element above it.
  for (os::Hwnd w = os::windowFromPoint(rfb::Point(p.x, p.y)); w; w = os::getParent(w)) {
    if (MuElement* element = elementForWindow(static_cast<uintptr_t>(w))) {
      MuElement* deepest = element->findAtPoint(p);
      // When findAtPoint finds no child at the point, the element of the window itself is the
      // answer.
      return deepest ? deepest : element;
    }
  }
  return nullptr;
}

std::optional<plat::String> fullElementId(MuElement* element) {
  plat::String path = element->getPath();
  MuDialog* dialog = MuDialog::getDialog(element);
  // Dialog id "Login" and path "user.name" give "Login.user.name"; an empty path or a dialog
  // without an id falls back to the element's own id.
  if (!path.isNull() && *path.c_str() && dialog && dialog->id())
    return plat::String(plat::DString("%s.%s", dialog->id(), path.c_str()).c_str());
  if (element->id()) return plat::String(element->id());
  return std::nullopt;
}

std::optional<plat::DString> inspectAtCursor() {
  MuElement* element = findElementAtCursor();
  if (!element) return std::nullopt;
  std::optional<plat::String> id = fullElementId(element);
  plat::DString state = element->dumpState();
  return plat::DString("Id: %s\nType: %s\nState: %s\n", id ? id->c_str() : "", element->typeName(),
                       state.c_str() ? state.c_str() : "");
}

MuiInspector::MuiInspector() : timer_(this) {
  PLAT_ASSERT(!inspector);
  inspector = this;
  dialog_.reset(MuDialog::create("MuiInspector", "MuiInspector",
                                 {ui::scaleByPpmm(1600), ui::scaleByPpmm(800)},
                                 MuDialog::kFitContent, nullptr, 0));
  auto* main = MuLayout::create(dialog_.get(), "main", MuLayout::kVertical);
  id_ = MuStatic::create(main, "muiid", "<muiid goes here>", MuStatic::kText);
  type_ = MuStatic::create(main, "muitype", "<type goes here>", MuStatic::kText);
  state_ = MuStatic::create(main, "muistate", "<state goes here>", MuStatic::kText);
  dialog_->setPos({ui::scaleByPpmm(100), ui::scaleByPpmm(100)});
  dialog_->show(true);
  timer_.start(200);
}

MuiInspector::~MuiInspector() {
  // Stopped first, so that no tick writes to the static texts while the dialog is being destroyed.
  timer_.stop();
  dialog_.reset();
  inspector = nullptr;
}

bool MuiInspector::timerFired(plat::Timer*) {
  MuElement* element = findElementAtCursor();
  // With nothing under the pointer the three texts are emptied and the dialog is not laid out
  // again.
  if (!element) {
    id_->setText("");
    type_->setText("");
    state_->setText("");
    return true;
  }
  std::optional<plat::String> id = fullElementId(element);
  plat::DString state = element->dumpState();
  id_->setText(plat::DString("Mui Id: %s", id ? id->c_str() : "").c_str());
  type_->setText(plat::DString("Type: %s", element->typeName()).c_str());
  state_->setText(plat::DString("State: %s", state.c_str() ? state.c_str() : "").c_str());
  // The new texts can change length, and the dialog, created to fit its content, is laid out again
  // to match.
  dialog_->doLayout();
  return true;
}

}  // namespace mui

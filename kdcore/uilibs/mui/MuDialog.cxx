/*
 * Implements the portable side of the top-level dialog: making one through the installed creator,
 * mapping Return and Escape to the default and cancel buttons, owning the panels and placing them
 * as bands and content, and fitting the window's height. The constructor registers the dialog with
 * the toolkit object, so Mui::instance() must be set before any dialog is built; the destructor
 * deletes the panels and unregisters only while a toolkit object is still installed. Panels own
 * their elements, while the two button slots only point into the tree and are cleared whenever the
 * panel holding them goes. doLayout places the panels first and then resizes to the fitted height,
 * which places them again.
 */
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuDialog.h>
#include <mui/MuList.h>

#include <plat/Assertion.h>

#include <algorithm>

namespace mui {

// Null until a back-end installs one; create asserts on it before every call.
MuDialogCreator muDialogFactory = nullptr;

namespace {

// Modifier bits a key symbol may carry (Shift, Control, Alt).
constexpr int kModifierBits = 0x2000000 | 0x4000000 | 0x8000000;

// Example: 0x4000000 | 0xFF0D loses the Control bit and gives kReturn; keypad Enter 0xFF8D gives
// kReturn as well.
int normaliseKey(int key) {
  key &= ~kModifierBits;
  if (key == 0xFF8D) key = MuDialog::kReturn;  // the keypad's Enter
  return key;
}

// A press on a button then clicks it instead of dragging the window; dynamic_cast makes any
// subclass of MuButton count as a button too.
struct MoveCallbackExceptButtons : MuDialog::MoveCallback {
  bool allowMove(MuDialog*, MuElement* element, Point) override {
    return !dynamic_cast<MuButton*>(element);
  }
};

// As above, with lists and check boxes (radio buttons included) also kept from starting a move.
struct MoveCallbackExceptControls : MuDialog::MoveCallback {
  bool allowMove(MuDialog*, MuElement* element, Point) override {
    return !dynamic_cast<MuButton*>(element) && !dynamic_cast<MuList*>(element) &&
           !dynamic_cast<MuCheck*>(element);
  }
};

}  // namespace

// One shared instance of each kind, built on the first call; callers store the pointer in
// moveCallback and must never delete it.
MuDialog::MoveCallback* MuDialog::moveExceptButtons() {
  static MoveCallbackExceptButtons instance;
  return &instance;
}

MuDialog::MoveCallback* MuDialog::moveExceptControls() {
  static MoveCallbackExceptControls instance;
  return &instance;
}

MuDialog* MuDialog::create(const char* id, const char* title, Size size, int flags,
                           MuDialog* ownerDialog, uintptr_t ownerWindow) {
  PLAT_ASSERT(muDialogFactory);
  return muDialogFactory(id, title, size, flags, ownerDialog, ownerWindow);
}

// The top of the parent chain is cast without a check, so it has to be a MuDialog; a dialog
// returns itself.
MuDialog* MuDialog::getDialog(MuElement* element) {
  PLAT_ASSERT(element);
  while (element->parent())
    element = element->parent();
  return static_cast<MuDialog*>(element);
}

// *index is written only when the result is true; the key is normalised first, so modifier bits
// and keypad Enter do not matter.
bool MuDialog::keyToAction(int key, int* index) {
  key = normaliseKey(key);
  if (key == kReturn) {
    *index = 0;
    return true;
  }
  if (key == kEscape) {
    *index = 1;
    return true;
  }
  return false;
}

// An owner dialog's native handle takes precedence over ownerWindow; size.height is kept only as
// the content height used in fitting with kFixedSize.
MuDialog::MuDialog(const char* id, Size size, int flags, MuDialog* ownerDialog,
                   uintptr_t ownerWindow)
    : MuContainer(nullptr, id),
      dialogFlags(flags),
      margin(metrics().dialogMargin),
      contentHeight_(size.height),
      ownerWindow_(ownerDialog ? ownerDialog->nativeHandle() : ownerWindow) {
  // Registration also adds every process-wide observer of the toolkit object to this dialog.
  Mui::instance().registerDialog(this, true);
  // Gives the dialog its own style, so effectiveStyle() on any element of its tree finds an
  // ancestor with a style and does not assert.
  style();
}

MuDialog::~MuDialog() {
  // Panels are deleted while the dialog is still registered; unregistering is skipped once no
  // toolkit object is installed.
  removeAllChildren();
  if (Mui::installed()) Mui::instance().registerDialog(this, false);
}

void MuDialog::setButton(int index, MuElement* element) {
  // Any index other than 0 or 1 is ignored without notice.
  if (index == 0 || index == 1) buttons_[index] = element;
}

// Asserts that the element is a panel; any mode other than kContent or kTopBand is laid out as a
// bottom band.
void MuDialog::setPanelMode(MuElement* element, int mode) {
  auto i = std::find_if(panels.begin(), panels.end(),
                        [element](const Panel& p) { return p.element.get() == element; });
  PLAT_ASSERT(i != panels.end());
  i->mode = mode;
}

// -1 for an element that is not a panel of this dialog.
int MuDialog::panelMode(MuElement* element) const {
  for (const Panel& p : panels)
    if (p.element.get() == element) return p.mode;
  return -1;
}

// The close callback may veto; DialogClosed is sent only after the window is hidden, and its
// observers receive the dialog itself through closeRequested.
bool MuDialog::requestClose() {
  if (closeCallback && !closeCallback->allowClose(this)) return false;
  show(false);
  sendEvent(DialogClosed);
  return true;
}

// The key callback gets first refusal for any index, even one beyond 0 and 1; a missing or
// inactive button yields false, so the key goes back to the caller.
bool MuDialog::triggerButton(int index) {
  if (keyCallback && keyCallback->actionKey(index, this)) return true;
  if (index != 0 && index != 1) return false;
  MuElement* b = buttons_[index];
  if (!b || !b->isActive()) return false;
  b->sendEvent(Activated);
  return true;
}

// Keys other than Return and Escape are not handled here and yield false.
bool MuDialog::handleKey(int key) {
  int index;
  if (!keyToAction(key, &index)) return false;
  return triggerButton(index);
}

MuElement* MuDialog::getChild(int index) {
  // A negative index counts back from the end: -1 is the last panel.
  int i = resolveIndex(index, panels.size());
  return i < 0 ? nullptr : panels[i].element.get();
}

void MuDialog::addChild(MuElement* element) {
  PLAT_ASSERT(element);
  // Takes ownership; each new panel starts as content, and setPanelMode turns it into a band
  // afterwards.
  panels.push_back({std::unique_ptr<MuElement>(element), kContent});
}

void MuDialog::eraseChild(MuElement* element) {
  auto i = std::find_if(panels.begin(), panels.end(),
                        [element](const Panel& p) { return p.element.get() == element; });
  if (i == panels.end()) return;
  // Clears any button slot that points at the element, so neither slot is left dangling.
  for (MuElement*& b : buttons_)
    if (b == element) b = nullptr;
  // The element is moved out before the erase and deleted when doomed leaves scope, so the panel
  // list no longer holds it while its destructor runs.
  std::unique_ptr<MuElement> doomed = std::move(i->element);
  panels.erase(i);
}

void MuDialog::removeAllChildren() {
  buttons_[0] = buttons_[1] = nullptr;
  while (!panels.empty()) {
    // Back to front, and each element leaves the list before it is deleted.
    std::unique_ptr<MuElement> doomed = std::move(panels.back().element);
    panels.pop_back();
  }
}

void MuDialog::layoutChildren() {
  Size size = getSize();
  // Nothing is placed while the window has no area yet.
  if (size.width == 0 || size.height == 0) return;
  // First pass: top bands stack down from 0 and bottom bands up from the height, in panel order;
  // example: height 400, a 30 top band and a 40 bottom band leave top 30 and bottom 360.
  int top = 0, bottom = size.height;
  for (Panel& p : panels) {
    if (!p.element->isVisible() || p.mode == kContent) continue;
    int h = p.element->getHeightForWidth(size.width);
    if (p.mode == kTopBand) {
      p.element->setPos({0, top});
      p.element->setSize({size.width, h});
      top += h;
    } else {
      bottom -= h;
      p.element->setPos({0, bottom});
      p.element->setSize({size.width, h});
    }
  }
  // Second pass: visible content panels all get the same remaining rectangle inside the margin;
  // with margin 10 and the example above, that is position (10, 40) and height 360 - 20 - 30 =
  // 310.
  for (Panel& p : panels) {
    if (!p.element->isVisible() || p.mode != kContent) continue;
    p.element->setPos({margin, top + margin});
    p.element->setSize({size.width - 2 * margin, bottom - 2 * margin - top});
  }
  sendEvent(DialogLaidOut);
}

int MuDialog::fittedHeightFor(int width) {
  // kAbsFixedSize wins over the other flags; without kFixedSize or kFitContent there is nothing to
  // fit.
  if (dialogFlags & kAbsFixedSize) return -1;
  if (!(dialogFlags & (kFixedSize | kFitContent))) return -1;
  int height = 0;
  for (Panel& p : panels) {
    if (!p.element->isVisible()) continue;
    // Bands use their height at the full width; with kFitContent (preferred when both flags are
    // set) content adds its own height at the inner width plus both margins, otherwise the content
    // height given at construction. Example: width 300, margin 10, a 30 band and content needing
    // 200 at width 280 give 30 + 200 + 20 = 250.
    if (p.mode != kContent)
      height += p.element->getHeightForWidth(width);
    else if (dialogFlags & kFitContent)
      height += p.element->getHeightForWidth(width - 2 * margin) + 2 * margin;
    else
      height += contentHeight_;
  }
  return height;
}

void MuDialog::doLayout() {
  layoutChildren();
  int height = fittedHeight();
  // setSize goes through MuContainer::setSize, which lays the panels out again at the new height.
  if (height >= 0) setSize({getSize().width, height});
}

void MuDialog::setPos(Point p) {
  // Records that code placed the window; positioned() reports it from then on.
  positioned_ = true;
  MuContainer::setPos(p);
}

plat::DString MuDialog::dumpState() {
  plat::DString out = MuContainer::dumpState();
  // Appended after the common element state; modal is 1 for either kModalOwner or kModal.
  out.appendFmt(
      "element Dialog\nfixedsize %d\ndisableclose %d\nnohide %d\nmodal %d\n"
      "absfixedsize %d\n",
      dialogFlags & kFixedSize ? 1 : 0, dialogFlags & kDisableClose ? 1 : 0,
      dialogFlags & kNoHide ? 1 : 0, dialogFlags & (kModalOwner | kModal) ? 1 : 0,
      dialogFlags & kAbsFixedSize ? 1 : 0);
  return out;
}

}  // namespace mui

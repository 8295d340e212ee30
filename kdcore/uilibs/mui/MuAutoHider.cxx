/*
 * Puts a borderless desktop-child dialog in an auto-hiding panel that moves the dialog's native
 * window, and passes the panel's slide events on to an optional owner.
 */
#include <mui/MuAutoHider.h>

#include <mui/MuHeadless.h>

#include <ui/linux/GtkBinding.h>

namespace mui {

MuAutoHider::MuAutoHider(const char* id, Size size, ui::AutoHider::Edge edge, int slideMs,
                         ui::AutoHider::Callback* owner)
    : owner_(owner),
      dialog_(MuDialog::create(id, "", size, MuDialog::kDesktopChild | MuDialog::kThinBorder,
                               nullptr, 0)) {
  hider_ = std::make_unique<ui::AutoHiderWin>(static_cast<os::Hwnd>(dialog_->nativeHandle()), edge,
                                              slideMs, this);
}

// The panel first: it moves the dialog's window.
MuAutoHider::~MuAutoHider() {
  hider_.reset();
  dialog_.reset();
}

void MuAutoHider::attach(uintptr_t window) {
  // The dock happens before the null check, so attach(0) docks at the screen's edge without laying
  // out or showing the dialog.
  hider_->attach(static_cast<os::Hwnd>(window));
  if (!window) return;
  dialog_->doLayout();
  dialog_->show(true);
  // Showing may have placed the dialog anew (centred): the panel's place holds.
  hider_->attach(static_cast<os::Hwnd>(window));
}

void MuAutoHider::autoHiderEvent(bool started, bool hiding, ui::AutoHider* hider) {
  // On a slide into sight, when the focused element is the dialog or lies inside it, focus moves
  // to the dock window.
  if (started && !hiding && hider_->dock()) {
    MuElement* focused = MuiHeadless::instance().focused();
    for (MuElement* e = focused; e; e = e->parent())
      if (e == dialog_.get()) {
        ui::setFocus(hider_->dock());
        MuiHeadless::instance().setFocused(nullptr);
        break;
      }
  }
  // Once a slide out of sight ends, the dialog is laid out again; the owner hears every event
  // after that.
  if (!started && hiding) dialog_->doLayout();
  if (owner_) owner_->autoHiderEvent(started, hiding, hider);
}

}  // namespace mui

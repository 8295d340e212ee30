// A dialog in a panel that slides in and out at an edge of a window (ui/AutoHider.h): the owner
// builds the dialog's contents, docks the panel and slides it; it hears of every slide as the
// auto-hider reports it.
//
// User-interface thread only.
#pragma once

#include <mui/MuDialog.h>

#include <ui/AutoHider.h>

#include <memory>

namespace mui {

class MuAutoHider : public ui::AutoHider::Callback {
 public:
  // A borderless dialog of the size, hidden beyond the edge until docked and slid in; owner
  // may be null.
  MuAutoHider(const char* id, Size size, ui::AutoHider::Edge edge, int slideMs,
              ui::AutoHider::Callback* owner);
  ~MuAutoHider() override;

  MuDialog* dialog() const { return dialog_.get(); }
  ui::AutoHiderWin& hider() const { return *hider_; }

  // Docks the panel at the window's edge (0: the screen's) and shows the dialog there, laid out,
  // shown or hidden as the panel was.
  void attach(uintptr_t window);
  void slideIn() { hider_->slideIn(); }
  void slideOut() { hider_->slideOut(); }

  // A slide into sight takes the keyboard focus out of the panel (to the dock); a panel that has
  // slid out of sight is laid out again; the owner hears of both.
  void autoHiderEvent(bool started, bool hiding, ui::AutoHider* hider) override;

 private:
  ui::AutoHider::Callback* owner_;
  std::unique_ptr<MuDialog> dialog_;
  std::unique_ptr<ui::AutoHiderWin> hider_;
};

}  // namespace mui

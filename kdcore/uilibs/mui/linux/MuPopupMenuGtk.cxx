// Named popup menus shown as GtkMenus. See MuViewsGtk.h.
#include <mui/MuCreators.h>
#include <mui/MuHeadless.h>
#include <mui/MuList.h>
#include <mui/linux/MuViewsGtk.h>

#include <ui/MenuGtk.h>

namespace mui {

namespace {

// In the registry for its life, under its name. Shown, it serves the loop until the user picks
// an item or dismisses it; the item goes to the owner window as WM_COMMAND, or without one to
// its callback, and the show returns its number (0 for none).
class MuPopupMenuGtk final : public MuPopupMenu {
 public:
  MuPopupMenuGtk(const char* name, os::Hwnd owner) : menu_(nullptr), owner_(owner) {
    popupMenuRegistry().add(name, this);
  }
  ~MuPopupMenuGtk() override { popupMenuRegistry().remove(this); }

  ui::Menu& menu() override { return menu_; }

  int showAtPointer() override {
    Point at;
    if (!Mui::instance().cursorPos(at)) return 0;
    return showAt(at);
  }

  int showAt(Point screen) override { return track(screen, ui::TPM_RIGHTBUTTON); }

  // Below the element, its left edge, centre or right edge (alignment 0, 1, 2) at the point.
  int showBelow(MuElement* element, int alignment) override {
    Point at = element->getDialogPos();
    Size size = element->getSize();
    unsigned align = alignment == kCentre  ? ui::TPM_CENTERALIGN
                     : alignment == kRight ? ui::TPM_RIGHTALIGN
                                           : ui::TPM_LEFTALIGN;
    return track({at.x + alignment * size.width / 2, at.y + size.height},
                 ui::TPM_RIGHTBUTTON | align);
  }

 private:
  // The menu may be gone when this returns (a callback deleted it): nothing of it is touched.
  int track(Point at, unsigned flags) {
    int chosen = 0;
    menu_.show(rfb::Point(at.x, at.y), flags, owner_, &chosen);
    return chosen;
  }

  ui::MenuGtk menu_;
  os::Hwnd owner_;
};

MuPopupMenu* createPopupMenu(const char* name, intptr_t owner) {
  return new MuPopupMenuGtk(name, static_cast<os::Hwnd>(owner));
}

MuPopupMenuCreator headlessPopupMenu = nullptr;

}  // namespace

namespace gtkview {

void installPopupMenuCreator(bool install) {
  if (install) headlessPopupMenu = muPopupMenuFactory;
  muPopupMenuFactory = install ? createPopupMenu : headlessPopupMenu;
}

}  // namespace gtkview

}  // namespace mui

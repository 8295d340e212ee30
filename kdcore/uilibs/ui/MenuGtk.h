// Menus on GTK: a popup menu (GtkMenu) or the items of a menu bar (GtkMenuBar), built as a
// ui::Menu, and the toolkit's menu bar on a window.
//
// A root menu numbers its items and those of all its submenus from 100 (never reusing a number)
// and keeps two tables over them: command numbers and accelerator keys. An accelerator key is a
// virtual key (bits 0-7, as WM_KEYDOWN carries it) with rfb::shortcutShift, rfb::shortcutCtrl and
// rfb::shortcutAlt. An item is chosen by a click, by its mnemonic, by its accelerator (through
// translateKey, and typed while the popup is open), or by its number (activateCommand); a
// disabled item never reaches its callback.
//
// Without a display (no GTK) the menus keep their items, state and tables, and nothing shows.
// The user-interface thread alone.
#pragma once

#include <ui/Menu.h>
#include <ui/MenuBar.h>

#include <os/WindowSystem.h>
#include <rfb/Rect.h>

#include <map>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace ui {

// How a popup stands at its point: its left edge there (the default), centred on it, or its
// right edge there.
inline constexpr unsigned TPM_LEFTALIGN = 0x0;
inline constexpr unsigned TPM_RIGHTBUTTON = 0x2;
inline constexpr unsigned TPM_CENTERALIGN = 0x4;
inline constexpr unsigned TPM_RIGHTALIGN = 0x8;

class MenuGtk : public Menu::ItemManager, public Menu {
 public:
  class Submenu;

  class Item : public Menu::Item {
   public:
    // shell: the GtkMenu or GtkMenuBar that shows it (null without a display).
    Item(MenuGtk* root, GtkWidget* shell, const char* label, Item* before, Menu::Callback* callback,
         unsigned flags);
    ~Item() override;

    void setText(const char* label) override;
    void setAccelerator(uint32_t shortcut) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return enabled_; }
    void setChecked(bool checked) override;
    bool isChecked() const override { return checked_; }
    Menu* submenu() const override;

    int commandId() const { return id_; }
    // "Ctrl+O", null for none.
    const char* acceleratorText() const { return accelText_ ? accelText_->c_str() : nullptr; }
    GtkWidget* widget() const { return widget_; }
    void setDefault(bool isDefault);

   private:
    friend class MenuGtk;
    // (Re)makes the widget at its place (a new one at the position, -1 the end): a check item
    // while checked, else a plain one.
    void build(int at);
    void refreshLabel();
    void chosen();
    static void onActivate(GtkWidget* widget, void* self);

    MenuGtk* menu_;
    GtkWidget* shell_;
    GtkWidget* widget_ = nullptr;
    GtkWidget* labelWidget_ = nullptr;
    GtkWidget* accelWidget_ = nullptr;
    int id_;
    unsigned flags_;
    std::optional<std::string> accelText_;
    int accelKey_ = -1;
    std::unique_ptr<Submenu> submenu_;
    bool enabled_ = true;
    bool checked_ = false;
    bool default_ = false;
    bool syncing_ = false;
  };

  class Submenu : public Menu::ItemManager, public Menu {
   public:
    explicit Submenu(MenuGtk* root);
    ~Submenu() override;
    Menu::Item* createItem(const char* label, Menu::Item* before, Callback* callback,
                           unsigned flags) override;
    void setDefaultItem(Menu::Item* item) override;
    GtkWidget* shell() const { return shell_; }

   private:
    MenuGtk* root_;
    GtkWidget* shell_ = nullptr;
  };

  // shell: the GtkMenuShell to fill (a GtkMenuBar), else a popup menu is made. The menu holds a
  // reference to it; it destroys the shell when it made it or when owns is set.
  explicit MenuGtk(Menu::Callback* callback, GtkWidget* shell = nullptr, bool owns = false);
  ~MenuGtk() override;

  Menu::Item* createItem(const char* label, Menu::Item* before, Callback* callback,
                         unsigned flags) override;
  void setDefaultItem(Menu::Item* item) override;

  // Shows the popup with its corner (TPM_CENTERALIGN: its top centre, TPM_RIGHTALIGN: its top
  // right corner) at a screen point and serves the loop until it closes. A chosen item goes to
  // the owner as WM_COMMAND with its number, or without an owner to its callback as show returns
  // (the callback may delete the menu). False when it cannot be shown (no display, or the
  // pointer and keyboard are held by another program). chosen, when given, receives the chosen
  // item's number (0 for none) before any callback runs.
  bool show(const rfb::Point& at, unsigned flags, os::Hwnd owner = 0, int* chosen = nullptr);
  // Closes the popup, or the menu open on the bar.
  void close();
  bool isOpen() const { return open_; }

  // A key down (virtual key and os::kKeyShift, os::kKeyControl, os::kKeyAlt, as WM_KEYDOWN's
  // wParam and lParam carry them): true when it chose an item.
  bool translateKey(int vk, intptr_t modifiers);
  // True when the number is an item's (even a disabled one, which then does nothing).
  bool activateCommand(int id);

  // The accelerator key of a key down.
  static int acceleratorKey(int vk, intptr_t modifiers);
  GtkWidget* shell() const { return shell_; }

 private:
  friend class Item;
  friend class Submenu;
  // Watches the keys typed into a popup shell (this menu's or a submenu's).
  void watchKeys(GtkWidget* shell);
  static int onKeyPress(GtkWidget* shell, void* event, void* self);
  static void onDeactivate(GtkWidget* shell, void* self);

  GtkWidget* shell_ = nullptr;
  bool owns_;
  bool popup_;
  int nextId_ = 100;
  std::map<int, Item*> accelerators_;
  std::map<int, Item*> commands_;
  bool open_ = false;
  bool showing_ = false;
  int chosenId_ = 0;  // chosen while shown without an owner
  int* chosenOut_ = nullptr;
  os::Hwnd owner_ = 0;
};

// The toolkit's menu bar on a window: a GtkMenuBar above the window's content.
class MenuBarGtk : public MenuBar {
 public:
  MenuBarGtk(os::Hwnd window, Menu::Callback* callback);
  ~MenuBarGtk() override;

  Menu::Item* addSubmenu(const char* title, Menu::Item* before) override;
  std::vector<Menu::Item*> collectItems() override;

  MenuGtk& menu() { return menu_; }
  bool translateKey(int vk, intptr_t modifiers) { return menu_.translateKey(vk, modifiers); }
  bool activateCommand(int id) { return menu_.activateCommand(id); }

 private:
  // Puts the bar above the window's content, once.
  void attach();

  os::Hwnd window_;
  MenuGtk menu_;
  bool attached_ = false;
};

}  // namespace ui

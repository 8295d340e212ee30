// A dialog's menu bar: the standard menus File, Edit, View, Window and Help, each made when it is
// first asked for (so they stand on the bar in that order), with their items in numbered groups
// and one separator between neighbouring groups that hold items. The back-end (ui/MenuGtk.h)
// puts the bar on its window. One bar at a time; the user-interface thread alone.
#pragma once

#include <ui/Menu.h>

#include <array>
#include <vector>

namespace ui {

class MenuBar {
 public:
  // A menu whose items sit in groups; the anchor of a group is its first item, or the separator
  // that opens it when a group before it holds items.
  class GroupedMenu {
   public:
    Menu::Item* add(size_t group, const char* text, Menu::Callback* callback = nullptr,
                    unsigned flags = 0);
    // Removes the item, and a separator it leaves with nothing to separate; sets it to null.
    void remove(Menu::Item*& item);
    Menu* menu() const { return menu_; }

   private:
    friend class MenuBar;
    // The anchor of the first group after g that holds items, null for none; its group in *at.
    Menu::Item* nextAnchor(size_t g, size_t* at = nullptr) const;

    Menu* menu_ = nullptr;
    std::vector<Menu::Item*> anchors_;
  };

  MenuBar();
  virtual ~MenuBar();
  MenuBar(const MenuBar&) = delete;
  MenuBar& operator=(const MenuBar&) = delete;

  // The bar that exists, null for none.
  static MenuBar* instance();

  virtual GroupedMenu& fileGroups();
  virtual GroupedMenu& editGroups();
  virtual GroupedMenu& viewGroups();
  virtual GroupedMenu& windowGroups();
  virtual GroupedMenu& helpGroups();
  // The items of the bar that open the menus.
  virtual Menu::Item* fileMenu();
  virtual Menu::Item* editMenu();
  virtual Menu::Item* viewMenu();
  virtual Menu::Item* windowMenu();
  virtual Menu::Item* helpMenu();
  // Help's "About...", added to the group on the first call.
  virtual Menu::Item* aboutItem(size_t group);
  // Two File items, each added to its group on its first call.
  virtual Menu::Item* fileItemA(const char* text, size_t group);
  virtual Menu::Item* fileItemB(const char* text, size_t group);
  // A further File item on every call.
  virtual Menu::Item* addFileItem(const char* text, size_t group, Menu::Callback* callback);

  // Puts a submenu item with the title on the bar, before `before` (at the end when null).
  virtual Menu::Item* addSubmenu(const char* title, Menu::Item* before) = 0;
  virtual std::vector<Menu::Item*> collectItems() = 0;

 private:
  enum Standard { File, Edit, View, Window, Help, kStandardCount };
  Menu::Item* standardMenu(Standard which);
  GroupedMenu& groups(Standard which);

  std::array<Menu::Item*, kStandardCount> menus_{};
  std::array<GroupedMenu, kStandardCount> groups_;
  Menu::Item* about_ = nullptr;
  Menu::Item* fileA_ = nullptr;
  Menu::Item* fileB_ = nullptr;
};

}  // namespace ui

// Menus as the toolkit builds them: an ordered list of items, each made by the menu's item
// manager (the native back-end: ui/MenuGtk.h), which hears of every change to the list.
//
// A root menu numbers the items of all its submenus; an item reports its activation to its own
// callback, else to its root menu's, else to the first one up the chain of parent menus. The
// user-interface thread alone uses a menu.
#pragma once

#include <plat/OwnerThread.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class Menu {
 public:
  class Item;

  // Item flags.
  static constexpr unsigned kSubmenu = 4;  // the item opens a submenu
  static constexpr unsigned kShield = 8;   // the item shows the elevation shield

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void itemSelected(Item* item) = 0;
  };

  // One entry of a menu. A null label makes a separator. Labels mark their mnemonic with "&"
  // ("&&" for a literal "&").
  class Item {
   public:
    Item(Menu* root, const char* label, Callback* callback);
    virtual ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    virtual void setText(const char* label);
    // A keysym with the modifier bits of rfb/Keysym.h (rfb::shortcutCtrl...).
    virtual void setAccelerator(uint32_t shortcut);
    virtual void setHint(const char* hint);
    virtual void setEnabled(bool enabled);
    virtual bool isEnabled() const;
    virtual bool isSeparator() const;
    virtual void setChecked(bool checked);
    virtual bool isChecked() const;
    virtual Menu* submenu() const;

    // Hands the item to its callback, unless it is disabled.
    void activate();

    // Null for none.
    const char* text() const { return label_ ? label_->c_str() : nullptr; }
    const char* hint() const { return hint_ ? hint_->c_str() : nullptr; }
    Menu* rootMenu() const { return root_; }

   protected:
    Menu* root_;
    Callback* callback_;
    std::optional<std::string> label_;
    std::optional<std::string> hint_;
  };

  // The back-end of a menu: makes its items and follows the list.
  class ItemManager {
   public:
    virtual ~ItemManager() = default;
    // Makes the native item before `before` (at the end when null).
    virtual Item* createItem(const char* label, Item* before, Callback* callback,
                             unsigned flags) = 0;
    virtual void itemRemoved(Item* item);
    virtual void itemsChanged();
    virtual void setDefaultItem(Item* item);
  };

  using Items = std::list<std::unique_ptr<Item>>;

  // parent: null for a root menu; a submenu's parent is its root menu.
  Menu(ItemManager* manager, Callback* callback, Menu* parent);
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Adds an item before `before` (at the end when it is null or not in this menu). A list that
  // cannot grow any more throws plat::Exception "list too long".
  Item* insert(const char* text, Item* before = nullptr, Callback* callback = nullptr,
               unsigned flags = 0);
  // Removes and deletes the item and sets the reference to null; nothing for an item of
  // another menu.
  void remove(Item*& item);
  void removeAll();
  // Deletes every item without telling the manager: for a menu that goes away.
  void clear();

  // Every item depth first in menu order; a submenu's items stand in for the item that opens it;
  // no separators.
  std::vector<Item*> collectItems() const;

  Items::const_iterator find(const Item* item) const;
  const Items& items() const { return items_; }
  size_t count() const { return items_.size(); }

  // The item shown as the default choice (bold); cleared when it is removed.
  void setDefaultItem(Item* item);
  Item* defaultItem() const { return defaultItem_; }

  Callback* callback() const { return callback_; }
  void setCallback(Callback* callback) { callback_ = callback; }
  Menu* parent() const { return parent_; }
  // A fatal assertion (debug builds) off the thread that made the menu.
  void checkThread(const char* what) const { owner_.check(what); }

 private:
  Items::iterator position(const Item* item);

  ItemManager* manager_;
  Callback* callback_;
  Menu* parent_;
  Items items_;
  Item* defaultItem_ = nullptr;
  plat::OwnerThread owner_;
};

}  // namespace ui

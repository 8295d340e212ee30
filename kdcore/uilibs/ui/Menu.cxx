/*
 * Keeps a menu's items as an ordered list of owned Items, beside an ItemManager that makes each
 * native item and hears of removals, changes and the default item. insert and remove check the
 * thread, keep the list and the manager in step, and report itemsChanged after each change. clear
 * deletes items without telling the manager. Activating an item runs its own callback, else the
 * first one found from its root menu up through the parents.
 */
#include <ui/Menu.h>

#include <plat/Exception.h>

#include <algorithm>

namespace ui {

Menu::Item::Item(Menu* root, const char* label, Callback* callback)
    : root_(root), callback_(callback) {
  if (label) label_ = label;
}

Menu::Item::~Item() = default;

void Menu::Item::setText(const char* label) {
  if (!label)
    label_.reset();
  else if (!label_ || *label_ != label)
    label_ = label;
}

void Menu::Item::setAccelerator(uint32_t) {}

void Menu::Item::setHint(const char* hint) {
  if (!hint)
    hint_.reset();
  else if (!hint_ || *hint_ != hint)
    hint_ = hint;
}

// Enabling is ignored and isEnabled is always true, so the check in activate always passes.
void Menu::Item::setEnabled(bool) {}
bool Menu::Item::isEnabled() const {
  return true;
}
bool Menu::Item::isSeparator() const {
  // An item with neither label nor hint counts as a separator, which collectItems leaves out.
  return !label_ && !hint_;
}
void Menu::Item::setChecked(bool) {}
bool Menu::Item::isChecked() const {
  return false;
}
Menu* Menu::Item::submenu() const {
  return nullptr;
}

void Menu::Item::activate() {
  // With no root there is no thread check, and only the item's own callback is used.
  if (root_) root_->checkThread("ui::Menu::Item::activate");
  Callback* cb = callback_;
  if (!cb && root_) {
    cb = root_->callback();
    for (Menu* m = root_->parent(); !cb && m; m = m->parent())
      cb = m->callback();
  }
  if (cb && isEnabled()) cb->itemSelected(this);
}

void Menu::ItemManager::itemRemoved(Item*) {}
void Menu::ItemManager::itemsChanged() {}
void Menu::ItemManager::setDefaultItem(Item*) {}

Menu::Menu(ItemManager* manager, Callback* callback, Menu* parent)
    : manager_(manager), callback_(callback), parent_(parent) {}

Menu::~Menu() {
  clear();
}

Menu::Item* Menu::insert(const char* text, Item* before, Callback* callback, unsigned flags) {
  checkThread("ui::Menu::insert");
  // Refused before the manager makes a native item that the list could not hold.
  if (items_.size() >= items_.max_size()) throw plat::Exception("list too long");
  Items::const_iterator at = before ? find(before) : items_.end();
  // The manager places the native item before the same one as the list does.
  Item* item = manager_->createItem(text, at == items_.end() ? nullptr : before, callback, flags);
  items_.emplace(at, item);
  manager_->itemsChanged();
  return item;
}

// The caller's pointer is set to null; an item not in this menu is left alone.
void Menu::remove(Item*& item) {
  checkThread("ui::Menu::remove");
  if (!item) return;
  Items::iterator at = position(item);
  if (at == items_.end()) return;
  // The default is dropped so it never names a deleted item.
  if (defaultItem_ == item) defaultItem_ = nullptr;
  // Out of the list before the manager hears of it, deleted after.
  std::unique_ptr<Item> owned = std::move(*at);
  items_.erase(at);
  manager_->itemRemoved(owned.get());
  owned.reset();
  item = nullptr;
  manager_->itemsChanged();
}

void Menu::removeAll() {
  while (!items_.empty()) {
    Item* first = items_.front().get();
    // Removing one at a time tells the manager of each item, unlike clear.
    remove(first);
  }
}

void Menu::clear() {
  // The manager hears nothing here.
  defaultItem_ = nullptr;
  // Items go from the last, each while the ones before it still exist.
  while (!items_.empty())
    items_.pop_back();
}

std::vector<Menu::Item*> Menu::collectItems() const {
  std::vector<Item*> out;
  for (const auto& item : items_) {
    // Submenus are flattened depth-first in place.
    if (Menu* sub = item->submenu()) {
      std::vector<Item*> inner = sub->collectItems();
      out.insert(out.end(), inner.begin(), inner.end());
    } else if (!item->isSeparator()) {
      out.push_back(item.get());
    }
  }
  return out;
}

Menu::Items::const_iterator Menu::find(const Item* item) const {
  return std::find_if(items_.begin(), items_.end(),
                      [item](const std::unique_ptr<Item>& p) { return p.get() == item; });
}

Menu::Items::iterator Menu::position(const Item* item) {
  return std::find_if(items_.begin(), items_.end(),
                      [item](const std::unique_ptr<Item>& p) { return p.get() == item; });
}

void Menu::setDefaultItem(Item* item) {
  // An item outside this menu is ignored; null clears the default.
  if (item && find(item) == items_.end()) return;
  defaultItem_ = item;
  manager_->setDefaultItem(item);
}

}  // namespace ui

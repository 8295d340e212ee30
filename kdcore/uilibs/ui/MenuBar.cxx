/*
 * Builds the bar's standard menus lazily and keeps each menu's items in numbered groups. A
 * standard menu is made through the back-end's addSubmenu the first time any accessor asks for it,
 * and groups() points that menu's GroupedMenu at its submenu before handing it out. GroupedMenu
 * keeps one anchor per group in anchors_, null while the group is empty; add and remove insert or
 * delete separators so that each non-empty group but the first opens with one.
 */
#include <ui/MenuBar.h>
#include <ui/UiTexts.h>

#include <loc/Localize.h>
#include <plat/Assertion.h>

#include <iterator>

namespace ui {

namespace {

MenuBar* inst_ = nullptr;

[[maybe_unused]] const int gTexts = registerTranslations();

// Indexed by MenuBar::Standard, so the order must stay File, Edit, View, Window, Help.
constexpr const char* kTitleKeys[] = {"ui_menu_file", "ui_menu_edit", "ui_menu_view",
                                      "ui_menu_window", "ui_menu_help"};

}  // namespace

Menu::Item* MenuBar::GroupedMenu::nextAnchor(size_t g, size_t* at) const {
  for (size_t i = g + 1; i < anchors_.size(); ++i) {
    if (anchors_[i]) {
      if (at) *at = i;
      return anchors_[i];
    }
  }
  return nullptr;
}

// Example: with only group 2 holding Exit, add(0, "Open") finds no earlier group, gives group 2 a
// separator before Exit as its new anchor, then inserts Open before that separator and makes Open
// group 0's anchor: Open, separator, Exit.
Menu::Item* MenuBar::GroupedMenu::add(size_t group, const char* text, Menu::Callback* callback,
                                      unsigned flags) {
  PLAT_ASSERT(menu_);
  if (anchors_.size() <= group) anchors_.resize(group + 1, nullptr);
  if (!anchors_[group]) {
    // A non-empty group before this one means this group needs its own opening separator;
    // otherwise the next non-empty group loses first place and needs one.
    bool earlier = false;
    for (size_t i = 0; i < group && !earlier; ++i)
      earlier = anchors_[i] != nullptr;
    size_t later = 0;
    Menu::Item* next = nextAnchor(group, &later);
    if (earlier)
      anchors_[group] = menu_->insert(nullptr, next);
    else if (next)
      anchors_[later] = menu_->insert(nullptr, next);
  }
  // Before the next group's anchor as it is now: its opening separator when one was just made.
  Menu::Item* item = menu_->insert(text, nextAnchor(group), callback, flags);
  if (!anchors_[group]) anchors_[group] = item;
  return item;
}

// Example: in Open, separator, Exit, removing Open empties the first group, so group 2's separator
// goes and Exit becomes its anchor.
void MenuBar::GroupedMenu::remove(Menu::Item*& item) {
  if (!item || !menu_) return;
  const Menu::Items& items = menu_->items();
  // The group that holds the item, and how many entries it has.
  size_t group = anchors_.size(), count = 0;
  bool firstNonEmpty = true;
  for (size_t g = 0; g < anchors_.size() && group == anchors_.size(); ++g) {
    if (!anchors_[g]) continue;
    Menu::Item* end = nextAnchor(g);
    size_t n = 0;
    bool holds = false;
    for (auto it = menu_->find(anchors_[g]); it != items.end() && it->get() != end; ++it) {
      ++n;
      holds = holds || it->get() == item;
    }
    if (holds) {
      group = g;
      count = n;
    } else {
      firstNonEmpty = false;
    }
  }
  if (group < anchors_.size()) {
    if (!firstNonEmpty) {
      // The two entries are the opening separator and the item itself, so the group empties and
      // its separator goes too.
      if (count == 2 && anchors_[group] != item) {
        Menu::Item* separator = anchors_[group];
        anchors_[group] = nullptr;
        menu_->remove(separator);
      }
    } else if (anchors_[group] == item) {
      // When count is above one, the entry after the item is still in this group and becomes its
      // anchor.
      anchors_[group] = count > 1 ? std::next(menu_->find(item))->get() : nullptr;
      size_t later = 0;
      Menu::Item* separator = anchors_[group] ? nullptr : nextAnchor(group, &later);
      if (separator) {
        // The later group now comes first: it needs no separator.
        anchors_[later] = std::next(menu_->find(separator))->get();
        menu_->remove(separator);
      }
    }
  }
  menu_->remove(item);
}

MenuBar::MenuBar() {
  PLAT_ASSERT(!inst_);
  inst_ = this;
}

MenuBar::~MenuBar() {
  inst_ = nullptr;
}

MenuBar* MenuBar::instance() {
  return inst_;
}

Menu::Item* MenuBar::standardMenu(Standard which) {
  // Appended at the end of the bar, so the standard menus stand in the order they were first
  // requested.
  if (!menus_[which]) menus_[which] = addSubmenu(loc::tr(kTitleKeys[which]), nullptr);
  return menus_[which];
}

MenuBar::GroupedMenu& MenuBar::groups(Standard which) {
  // Refreshed on each call so that add and remove work on the submenu the bar holds now.
  groups_[which].menu_ = standardMenu(which)->submenu();
  return groups_[which];
}

MenuBar::GroupedMenu& MenuBar::fileGroups() {
  return groups(File);
}
MenuBar::GroupedMenu& MenuBar::editGroups() {
  return groups(Edit);
}
MenuBar::GroupedMenu& MenuBar::viewGroups() {
  return groups(View);
}
MenuBar::GroupedMenu& MenuBar::windowGroups() {
  return groups(Window);
}
MenuBar::GroupedMenu& MenuBar::helpGroups() {
  return groups(Help);
}
Menu::Item* MenuBar::fileMenu() {
  return standardMenu(File);
}
Menu::Item* MenuBar::editMenu() {
  return standardMenu(Edit);
}
Menu::Item* MenuBar::viewMenu() {
  return standardMenu(View);
}
Menu::Item* MenuBar::windowMenu() {
  return standardMenu(Window);
}
Menu::Item* MenuBar::helpMenu() {
  return standardMenu(Help);
}

Menu::Item* MenuBar::aboutItem(size_t group) {
  // Only the first call uses the group; later calls return the same item.
  if (!about_) about_ = helpGroups().add(group, loc::tr("ui_menu_about"));
  return about_;
}

Menu::Item* MenuBar::fileItemA(const char* text, size_t group) {
  if (!fileA_) fileA_ = fileGroups().add(group, text);
  return fileA_;
}

Menu::Item* MenuBar::fileItemB(const char* text, size_t group) {
  if (!fileB_) fileB_ = fileGroups().add(group, text);
  return fileB_;
}

Menu::Item* MenuBar::addFileItem(const char* text, size_t group, Menu::Callback* callback) {
  return fileGroups().add(group, text, callback);
}

}  // namespace ui

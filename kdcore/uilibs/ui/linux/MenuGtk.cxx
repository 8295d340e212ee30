/*
 * Builds menus on GTK: MenuGtk is the root, holding a GtkMenu for a popup or a given shell such as
 * a menu bar, and each Item builds its own GtkMenuItem in its shell, while a Submenu holds its own
 * GtkMenu but shares the root's id and accelerator tables. A choice runs from GTK's activate
 * signal or a matched key through chosen, which posts WM_COMMAND to an owner, records the id until
 * show returns, or activates at once. show runs a nested message loop until the menu's deactivate
 * signal or close clears open_. MenuBarGtk puts a root on a GtkMenuBar above a window's content
 * once the window has a GtkWindow.
 */
#include <ui/AppLoop.h>
#include <ui/MenuGtk.h>
#include <ui/linux/GtkBinding.h>

#include <kdutil/KeyMapper.h>
#include <os/Keyboard.h>
#include <plat/Assertion.h>
#include <rfb/Keysym.h>

#include <gtk/gtk.h>

namespace ui {

namespace {

// Accelerator keys are these modifier bits ORed with a virtual key in the low byte; acceleratorKey
// builds lookups in the same form.
constexpr uint32_t kModifierBits = rfb::shortcutShift | rfb::shortcutCtrl | rfb::shortcutAlt;

// The widget's place among its shell's children; -1 (the end) when it has none.
int positionIn(GtkWidget* shell, GtkWidget* widget) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  // g_list_index gives -1 for a widget not found, which gtk_menu_shell_insert takes as appending.
  int at = g_list_index(children, widget);
  g_list_free(children);
  return at;
}

// Takes a reference to a new shell the menu keeps (sinking a floating one).
GtkWidget* holdShell(GtkWidget* shell) {
  // A floating shell has its floating reference taken over, any other gets one more; the owner's
  // g_object_unref balances either.
  g_object_ref_sink(shell);
  return shell;
}

}  // namespace

// ---- Items

MenuGtk::Item::Item(MenuGtk* root, GtkWidget* shell, const char* label, Item* before,
                    Menu::Callback* callback, unsigned flags)
    : Menu::Item(root, label, callback),
      menu_(root),
      shell_(shell),
      id_(root->nextId_++),
      flags_(flags) {
  // The id comes from the root's counter, so WM_COMMAND and activateCommand reach items of
  // submenus through the root too.
  menu_->commands_[id_] = this;
  if (label && (flags & Menu::kSubmenu)) submenu_ = std::make_unique<Submenu>(root);
  // Without a shell (no display) no widget is built and the item exists only as a record.
  if (shell_) build(before && before->widget_ ? positionIn(shell_, before->widget_) : -1);
}

MenuGtk::Item::~Item() {
  // The entry is removed only while it still names this item; another item given the same shortcut
  // later has replaced it.
  auto accel = menu_->accelerators_.find(accelKey_);
  if (accel != menu_->accelerators_.end() && accel->second == this)
    menu_->accelerators_.erase(accel);
  menu_->commands_.erase(id_);
  submenu_.reset();
  if (widget_) gtk_widget_destroy(widget_);
}

// GTK cannot change an item's kind, so changing between separator, plain and check item replaces
// the widget; an existing one gives its own position, overriding at.
void MenuGtk::Item::build(int at) {
  GtkWidget* old = widget_;
  if (old) {
    at = positionIn(shell_, old);
    // The submenu moves to the new item: off the old one, which would destroy it.
    if (submenu_) {
      g_object_ref(submenu_->shell());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(old), nullptr);
    }
  }
  if (!label_) {
    widget_ = gtk_separator_menu_item_new();
    labelWidget_ = accelWidget_ = nullptr;
  } else {
    // Only a checked item is a check menu item, so checking or unchecking rebuilds it.
    widget_ = checked_ ? gtk_check_menu_item_new() : gtk_menu_item_new();
    if (checked_) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), TRUE);
    // The label with its mnemonic, the accelerator's text at the right edge.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (flags_ & Menu::kShield) gtk_box_pack_start(GTK_BOX(box), newShieldImage(), FALSE, FALSE, 0);
    labelWidget_ = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(labelWidget_), 0);
    gtk_box_pack_start(GTK_BOX(box), labelWidget_, TRUE, TRUE, 0);
    accelWidget_ = gtk_label_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(accelWidget_), "accelerator");
    gtk_widget_set_margin_start(accelWidget_, 20);
    gtk_box_pack_end(GTK_BOX(box), accelWidget_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(widget_), box);
    gtk_widget_show_all(box);
    refreshLabel();
    if (submenu_) gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget_), submenu_->shell());
    g_signal_connect(widget_, "activate", G_CALLBACK(onActivate), this);
  }
  // Sensitivity is reapplied because the new widget starts enabled.
  gtk_widget_set_sensitive(widget_, enabled_);
  gtk_widget_show(widget_);
  if (old) {
    gtk_widget_destroy(old);
    // The new item now holds the submenu, so the temporary reference from above is dropped.
    if (submenu_) g_object_unref(submenu_->shell());
  }
  // The old widget is already gone, so its former index puts the new one in its place.
  gtk_menu_shell_insert(GTK_MENU_SHELL(shell_), widget_, at);
}

void MenuGtk::Item::refreshLabel() {
  if (!labelWidget_) return;
  gtk_label_set_text_with_mnemonic(GTK_LABEL(labelWidget_), gtkMnemonic(text()).c_str());
  gtk_label_set_mnemonic_widget(GTK_LABEL(labelWidget_), widget_);
  PangoAttrList* attrs = pango_attr_list_new();
  // An empty list clears the bold of an item that stopped being the default.
  if (default_) pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(labelWidget_), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_text(GTK_LABEL(accelWidget_), accelText_ ? accelText_->c_str() : "");
  gtk_widget_set_visible(accelWidget_, accelText_.has_value());
}

void MenuGtk::Item::setText(const char* label) {
  bool wasSeparator = !label_;
  Menu::Item::setText(label);
  if (!shell_) return;
  // Only changing between separator and labelled item needs a rebuild; a new label is just set.
  if (wasSeparator != !label_)
    build(-1);
  else
    refreshLabel();
}

void MenuGtk::Item::setAccelerator(uint32_t shortcut) {
  auto old = menu_->accelerators_.find(accelKey_);
  if (old != menu_->accelerators_.end() && old->second == this) menu_->accelerators_.erase(old);
  accelKey_ = -1;
  accelText_.reset();
  uint32_t keysym = shortcut & rfb::shortcutKeyMask;
  // The KeyMapper's code is cut to its low byte; when that is 0, the character's key is tried, and
  // any result above 0xff is refused.
  int vk = kdutil::KeyMapper::instance().keysymToEvk(keysym) & 0xff;
  if (!vk) {
    // A character's key as the key events name it; one that needs Shift cannot be told apart.
    uint32_t ucs = rfb::keysymToUcs(keysym);
    int scan = ucs ? os::Keyboard::vkKeyScan(ucs) : -1;
    if (scan >= 0 && scan < 0x100) vk = scan;
  }
  if (vk) {
    accelText_ = rfb::keyName(shortcut).c_str();
    // For example Ctrl+S with a vk of 0x53 stores 0x53 | shortcutCtrl, the same value
    // acceleratorKey makes from that key event.
    accelKey_ = static_cast<int>(shortcut & kModifierBits) | vk;
    menu_->accelerators_[accelKey_] = this;
  }
  refreshLabel();
}

void MenuGtk::Item::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (widget_) gtk_widget_set_sensitive(widget_, enabled);
}

void MenuGtk::Item::setChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  // Separators and items without a widget keep only the flag.
  if (widget_ && label_) build(-1);
}

Menu* MenuGtk::Item::submenu() const {
  return submenu_.get();
}

void MenuGtk::Item::setDefault(bool isDefault) {
  default_ = isDefault;
  refreshLabel();
}

void MenuGtk::Item::chosen() {
  if (menu_->chosenOut_) *menu_->chosenOut_ = id_;
  if (menu_->owner_)
    os::postMessage(menu_->owner_, os::WM_COMMAND, static_cast<os::WParam>(id_), 0);
  else if (menu_->showing_)
    menu_->chosenId_ = id_;  // once show has returned: the callback may delete the menu
  else
    activate();
}

void MenuGtk::Item::onActivate(GtkWidget*, void* self) {
  auto* item = static_cast<Item*>(self);
  // Opening a submenu activates its item too; and a check item is ours to check, not GTK's.
  if (item->submenu_ || item->syncing_) return;
  if (GTK_IS_CHECK_MENU_ITEM(item->widget_)) {
    item->syncing_ = true;
    // Setting the state emits activate again; syncing_ makes that nested call return at once.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget_), item->checked_);
    item->syncing_ = false;
  }
  item->chosen();
}

// ---- Submenus

MenuGtk::Submenu::Submenu(MenuGtk* root) : Menu(this, nullptr, root), root_(root) {
  // Without the root's shell there is no display, so the submenu and its items stay records only.
  if (!root->shell_) return;
  shell_ = holdShell(gtk_menu_new());
  // Keys pressed in an open submenu are matched against the root's accelerators.
  root_->watchKeys(shell_);
}

MenuGtk::Submenu::~Submenu() {
  // Items are removed first so their widgets leave the shell while it still exists.
  clear();
  if (shell_) {
    gtk_widget_destroy(shell_);
    g_object_unref(shell_);
  }
}

Menu::Item* MenuGtk::Submenu::createItem(const char* label, Menu::Item* before, Callback* callback,
                                         unsigned flags) {
  return new MenuGtk::Item(root_, shell_, label, static_cast<MenuGtk::Item*>(before), callback,
                           flags);
}

void MenuGtk::Submenu::setDefaultItem(Menu::Item* item) {
  for (const auto& i : items())
    static_cast<MenuGtk::Item*>(i.get())->setDefault(i.get() == item);
}

// ---- The root menu

MenuGtk::MenuGtk(Menu::Callback* callback, GtkWidget* shell, bool owns)
    : Menu(this, callback, nullptr), owns_(owns || !shell), popup_(!shell) {
  if (shell)
    shell_ = holdShell(shell);
  else if (haveGtk())
    shell_ = holdShell(gtk_menu_new());
  if (shell_ && popup_) {
    watchKeys(shell_);
    // deactivate clears open_, which ends show's loop.
    g_signal_connect(shell_, "deactivate", G_CALLBACK(onDeactivate), this);
  }
}

MenuGtk::~MenuGtk() {
  clear();
  if (shell_) {
    // Handlers go before destroying so no signal reaches this object during its destruction.
    g_signal_handlers_disconnect_by_data(shell_, this);
    if (owns_) gtk_widget_destroy(shell_);
    g_object_unref(shell_);
  }
}

Menu::Item* MenuGtk::createItem(const char* label, Menu::Item* before, Callback* callback,
                                unsigned flags) {
  return new Item(this, shell_, label, static_cast<Item*>(before), callback, flags);
}

void MenuGtk::setDefaultItem(Menu::Item* item) {
  for (const auto& i : items())
    static_cast<Item*>(i.get())->setDefault(i.get() == item);
}

bool MenuGtk::show(const rfb::Point& at, unsigned flags, os::Hwnd owner, int* chosen) {
  checkThread("ui::MenuGtk::show");
  if (chosen) *chosen = 0;
  // No display, a bar or a menu already open makes show fail at once.
  if (!shell_ || !popup_ || open_) return false;
  GdkRectangle rect{at.x, at.y, 1, 1};
  // With TPM_RIGHTALIGN the gravity is NORTH_EAST, so the menu's top-right corner lands on the
  // point.
  GdkGravity gravity = (flags & TPM_CENTERALIGN)  ? GDK_GRAVITY_NORTH
                       : (flags & TPM_RIGHTALIGN) ? GDK_GRAVITY_NORTH_EAST
                                                  : GDK_GRAVITY_NORTH_WEST;
  // GTK takes the pointer and keyboard for the device of the event that asks for the menu;
  // without one (a menu not opened by a click or key) the seat's pointer asks.
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    // The extra reference is released with the event by gdk_event_free below.
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 3;
  }
  open_ = true;
  gtk_menu_popup_at_rect(GTK_MENU(shell_), gdk_get_default_root_window(), &rect, gravity, gravity,
                         trigger);
  gdk_event_free(trigger);
  // A menu GTK could not show stays hidden, and show fails without entering the loop.
  if (!gtk_widget_get_visible(shell_)) {
    open_ = false;
    return false;
  }
  owner_ = owner;
  showing_ = true;
  chosenId_ = 0;
  chosenOut_ = chosen;
  // Modal as the caller expects, while the thread's descriptors and timers keep running.
  while (open_ && pumpMessage()) {
  }
  close();
  owner_ = 0;
  showing_ = false;
  chosenOut_ = nullptr;
  // The command runs after all show state is reset, so its callback may delete this menu.
  if (int id = chosenId_) {
    chosenId_ = 0;
    activateCommand(id);
  }
  return true;
}

void MenuGtk::close() {
  // A bar closes the menu that is open on it.
  if (shell_) gtk_menu_shell_deactivate(GTK_MENU_SHELL(shell_));
  open_ = false;
}

int MenuGtk::acceleratorKey(int vk, intptr_t modifiers) {
  int key = vk & 0xff;
  if (modifiers & os::kKeyShift) key |= static_cast<int>(rfb::shortcutShift);
  if (modifiers & os::kKeyControl) key |= static_cast<int>(rfb::shortcutCtrl);
  if (modifiers & os::kKeyAlt) key |= static_cast<int>(rfb::shortcutAlt);
  return key;
}

bool MenuGtk::translateKey(int vk, intptr_t modifiers) {
  auto it = accelerators_.find(acceleratorKey(vk, modifiers));
  if (it == accelerators_.end()) return false;
  // This runs the item directly, unlike onKeyPress, which goes through chosen.
  it->second->activate();
  return true;
}

bool MenuGtk::activateCommand(int id) {
  auto it = commands_.find(id);
  if (it == commands_.end()) return false;
  it->second->activate();
  return true;
}

void MenuGtk::watchKeys(GtkWidget* shell) {
  g_signal_connect(shell, "key-press-event", G_CALLBACK(onKeyPress), this);
}

int MenuGtk::onKeyPress(GtkWidget*, void* event, void* self) {
  auto* menu = static_cast<MenuGtk*>(self);
  auto* key = static_cast<GdkEventKey*>(event);
  int vk = keyVirtualKey(key->keyval);
  // Keys without a virtual key, and unmatched ones, go on to GTK.
  if (!vk) return FALSE;
  auto it = menu->accelerators_.find(acceleratorKey(vk, keyModifiers(key->state)));
  if (it == menu->accelerators_.end()) return FALSE;
  // The popup closes as for a click, then the item is chosen.
  Item* item = it->second;
  menu->close();
  item->chosen();
  // TRUE keeps GTK from handling the key further.
  return TRUE;
}

void MenuGtk::onDeactivate(GtkWidget*, void* self) {
  static_cast<MenuGtk*>(self)->open_ = false;
}

// ---- The menu bar

MenuBarGtk::MenuBarGtk(os::Hwnd window, Menu::Callback* callback)
    : window_(window), menu_(callback, haveGtk() ? gtk_menu_bar_new() : nullptr, true) {}

MenuBarGtk::~MenuBarGtk() = default;

Menu::Item* MenuBarGtk::addSubmenu(const char* title, Menu::Item* before) {
  // Each submenu added tries to attach the bar; attach does so only once.
  Menu::Item* item = menu_.insert(title, before, nullptr, Menu::kSubmenu);
  attach();
  return item;
}

std::vector<Menu::Item*> MenuBarGtk::collectItems() {
  return menu_.collectItems();
}

void MenuBarGtk::attach() {
  // Until the window has a GtkWindow this does nothing, and a later addSubmenu tries again.
  if (attached_ || !menu_.shell()) return;
  GtkWidget* top = widgetOf(window_);
  if (!top || !GTK_IS_WINDOW(top)) return;
  attached_ = true;
  // The bar above whatever the window holds, which stays the window's client area.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), menu_.shell(), FALSE, FALSE, 0);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(top));
  if (content) {
    // The reference keeps the content alive while it is out of the window.
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(top), content);
    gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
    g_object_unref(content);
  }
  gtk_container_add(GTK_CONTAINER(top), box);
  gtk_widget_show(menu_.shell());
  gtk_widget_show(box);
  // The former content stays the window's client area, so its record does not include the bar.
  if (content) setClientArea(window_, content);
}

}  // namespace ui

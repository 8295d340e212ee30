#include <ui/AppLoop.h>
#include <ui/Menu.h>
#include <ui/MenuBar.h>
#include <ui/MenuGtk.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <loc/LocaleSetter.h>
#include <os/Window.h>
#include <plat/TimerManager.h>
#include <plat/tests/Skip.h>
#include <rfb/Keysym.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace ui {
namespace {

// ---- The item list and the groups, over a manager that only records

struct Recorder : Menu::ItemManager {
  Menu::Item* createItem(const char* label, Menu::Item*, Menu::Callback* callback,
                         unsigned flags) override {
    auto* item = new Item(root, label, callback, flags);
    if (flags & Menu::kSubmenu) item->sub = std::make_unique<Menu>(this, nullptr, root);
    return item;
  }
  void itemRemoved(Menu::Item*) override { ++removed; }
  void itemsChanged() override { ++changed; }

  struct Item : Menu::Item {
    Item(Menu* root, const char* label, Menu::Callback* cb, unsigned)
        : Menu::Item(root, label, cb) {}
    Menu* submenu() const override { return sub.get(); }
    bool isEnabled() const override { return enabled; }
    std::unique_ptr<Menu> sub;
    bool enabled = true;
  };

  Menu* root = nullptr;
  int removed = 0, changed = 0;
};

struct Chosen : Menu::Callback {
  void itemSelected(Menu::Item* item) override { items.push_back(item); }
  std::vector<Menu::Item*> items;
};

// The menu as "a,-,b" ("-" a separator).
std::string layout(const Menu& menu) {
  std::string out;
  for (const auto& item : menu.items()) {
    if (!out.empty()) out += ',';
    out += item->isSeparator() ? "-" : item->text();
  }
  return out;
}

TEST(MenuList, InsertRemoveAndNotifications) {
  Recorder manager;
  Chosen chosen;
  Menu menu(&manager, &chosen, nullptr);
  manager.root = &menu;
  Menu::Item* b = menu.insert("b");
  Menu::Item* a = menu.insert("a", b);
  Menu::Item* sep = menu.insert(nullptr);
  EXPECT_EQ(layout(menu), "a,b,-");
  EXPECT_TRUE(sep->isSeparator());
  EXPECT_EQ(manager.changed, 3);

  menu.setDefaultItem(b);
  Menu::Item* gone = b;
  menu.remove(gone);
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(menu.defaultItem(), nullptr);
  EXPECT_EQ(manager.removed, 1);
  // An item of another menu, or none, changes nothing.
  Recorder otherManager;
  Menu other(&otherManager, nullptr, nullptr);
  otherManager.root = &other;
  Menu::Item* stranger = other.insert("x");
  menu.remove(stranger);
  EXPECT_NE(stranger, nullptr);
  EXPECT_EQ(layout(menu), "a,-");

  a->activate();
  EXPECT_EQ(chosen.items, std::vector<Menu::Item*>{a});
  menu.removeAll();
  EXPECT_EQ(menu.count(), 0u);
  EXPECT_EQ(manager.removed, 3);
}

// A submenu's item without a callback of its own reaches the root menu's; a disabled item
// reaches none.
TEST(MenuList, ActivationGoesUpToTheRoot) {
  Recorder manager;
  Chosen rootChosen, own;
  Menu menu(&manager, &rootChosen, nullptr);
  manager.root = &menu;
  Menu::Item* file = menu.insert("&File", nullptr, nullptr, Menu::kSubmenu);
  Menu::Item* open = file->submenu()->insert("&Open");
  Menu::Item* save = file->submenu()->insert("&Save", nullptr, &own);
  open->activate();
  save->activate();
  static_cast<Recorder::Item*>(open)->enabled = false;
  open->activate();
  EXPECT_EQ(rootChosen.items, std::vector<Menu::Item*>{open});
  EXPECT_EQ(own.items, std::vector<Menu::Item*>{save});
  // Submenus contribute their items; separators are left out.
  menu.insert(nullptr);
  Menu::Item* about = menu.insert("&About");
  EXPECT_EQ(menu.collectItems(), (std::vector<Menu::Item*>{open, save, about}));
}

// A bar over the recording manager.
struct TestBar : MenuBar {
  TestBar() { manager.root = &bar; }
  ~TestBar() override { bar.clear(); }
  Menu::Item* addSubmenu(const char* title, Menu::Item* before) override {
    return bar.insert(title, before, nullptr, Menu::kSubmenu);
  }
  std::vector<Menu::Item*> collectItems() override { return bar.collectItems(); }
  Recorder manager;
  Menu bar{&manager, nullptr, nullptr};
};

TEST(MenuGroups, SeparatorsLieBetweenGroups) {
  struct Case {
    std::vector<std::pair<size_t, const char*>> adds;
    const char* removed;  // null: none
    const char* expected;
    const char* after;  // then with items added to groups 0 and 9
  };
  const Case cases[] = {
      {{{2, "a"}, {0, "b"}}, nullptr, "b,-,a", "b,0,-,a,-,9"},
      {{{0, "a"}, {2, "c"}, {1, "b"}}, nullptr, "a,-,b,-,c", "a,0,-,b,-,c,-,9"},
      {{{0, "a"}, {0, "b"}, {1, "c"}, {0, "d"}}, nullptr, "a,b,d,-,c", "a,b,d,0,-,c,-,9"},
      {{{1, "a"}, {1, "b"}, {3, "c"}, {3, "d"}}, nullptr, "a,b,-,c,d", "0,-,a,b,-,c,d,-,9"},
      // Removing: the separator goes with the last item of a group behind another...
      {{{0, "a"}, {1, "b"}, {2, "c"}}, "b", "a,-,c", "a,0,-,c,-,9"},
      {{{0, "a"}, {1, "b"}, {1, "x"}}, "b", "a,-,x", "a,0,-,x,-,9"},
      // ...and the next group loses its separator when the first group empties.
      {{{0, "a"}, {1, "b"}, {2, "c"}}, "a", "b,-,c", "0,-,b,-,c,-,9"},
      {{{0, "a"}, {0, "z"}, {1, "b"}}, "a", "z,-,b", "z,0,-,b,-,9"},
  };
  for (const Case& c : cases) {
    TestBar bar;
    MenuBar::GroupedMenu& groups = bar.fileGroups();
    std::map<std::string, Menu::Item*> byName;
    for (auto [group, text] : c.adds)
      byName[text] = groups.add(group, text);
    if (c.removed) {
      Menu::Item* item = byName[c.removed];
      groups.remove(item);
      EXPECT_EQ(item, nullptr);
    }
    EXPECT_EQ(layout(*groups.menu()), c.expected) << c.expected;
    groups.add(0, "0");
    groups.add(9, "9");
    EXPECT_EQ(layout(*groups.menu()), c.after) << c.expected;
  }
}

TEST(MenuGroups, StandardMenus) {
  loc::LocaleSetter english("en");
  TestBar bar;
  EXPECT_EQ(MenuBar::instance(), &bar);
  // Help asked first stands first.
  Menu::Item* about = bar.aboutItem(0);
  EXPECT_EQ(bar.aboutItem(3), about);
  EXPECT_STREQ(about->text(), "&About...");
  Menu::Item* open = bar.fileItemA("&Open", 1);
  EXPECT_EQ(bar.fileItemA("&Other", 0), open);
  bar.fileGroups().add(2, nullptr);
  EXPECT_EQ(layout(bar.bar), "&Help,&File");
  EXPECT_EQ(bar.helpGroups().menu()->count(), 1u);
  EXPECT_EQ(bar.collectItems(), (std::vector<Menu::Item*>{about, open}));
  Menu::Item* second = bar.addFileItem("&Send", 1, nullptr);
  EXPECT_NE(bar.addFileItem("&Send", 1, nullptr), second);
  bar.viewMenu();
  EXPECT_EQ(layout(bar.bar), "&Help,&File,&View");
}

// ---- On GTK

using testing::Every;

class MenuOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::display()->ok())
      GTEST_SKIP() << plat::test::needsDisplay(testing::display()->error());
    loop = std::make_unique<AppLoop>();
    ASSERT_TRUE(haveGtk());
  }
  // Runs an xdotool command on the display.
  static void xdotool(const std::string& args) {
    ASSERT_EQ(testing::display()->run("xdotool " + args), 0) << args;
  }
  // The screen rectangle of a widget.
  static rfb::Rect screenRect(GtkWidget* widget) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    if (!gtk_widget_get_has_window(widget)) x += a.x, y += a.y;
    return rfb::Rect(x, y, x + a.width, y + a.height);
  }
  static std::string labelOf(Menu::Item* item) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(static_cast<MenuGtk::Item*>(item)->widget()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    std::string out;
    for (GList* c = children; c; c = c->next) {
      if (!GTK_IS_LABEL(c->data) || !gtk_widget_get_visible(GTK_WIDGET(c->data))) continue;
      if (!out.empty()) out += '\t';
      out += gtk_label_get_text(GTK_LABEL(c->data));
    }
    g_list_free(children);
    return out;
  }
  std::unique_ptr<AppLoop> loop;
};

constexpr uint32_t kCtrlO = rfb::shortcutCtrl | 'o';

TEST_F(MenuOnDisplay, NumbersAcceleratorsAndCommands) {
  Chosen chosen;
  MenuGtk menu(&chosen);
  auto* open = static_cast<MenuGtk::Item*>(menu.insert("&Open"));
  auto* more = static_cast<MenuGtk::Item*>(menu.insert("&More", nullptr, nullptr, Menu::kSubmenu));
  auto* inner = static_cast<MenuGtk::Item*>(more->submenu()->insert("&Inner"));
  auto* sep = static_cast<MenuGtk::Item*>(menu.insert(nullptr, more));
  EXPECT_EQ(open->commandId(), 100);
  EXPECT_EQ(more->commandId(), 101);
  EXPECT_EQ(inner->commandId(), 102);
  EXPECT_TRUE(sep->isSeparator());
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(sep->widget()));

  open->setAccelerator(kCtrlO);
  EXPECT_STREQ(open->acceleratorText(), "Ctrl+O");
  EXPECT_EQ(labelOf(open), "Open\tCtrl+O");
  inner->setAccelerator(rfb::shortcutShift | 0xffff);  // Delete
  EXPECT_STREQ(inner->acceleratorText(), "Shift+Del");
  // A character that only Shift types cannot be an accelerator.
  Menu::Item* hash = menu.insert("&Hash");
  hash->setAccelerator(rfb::shortcutCtrl | '#');
  EXPECT_EQ(static_cast<MenuGtk::Item*>(hash)->acceleratorText(), nullptr);
  EXPECT_EQ(labelOf(hash), "Hash");

  EXPECT_TRUE(menu.translateKey('O', os::kKeyControl));
  EXPECT_FALSE(menu.translateKey('O', os::kKeyControl | os::kKeyShift));
  EXPECT_TRUE(menu.translateKey(0x2E, os::kKeyShift));
  EXPECT_TRUE(menu.activateCommand(102));
  EXPECT_FALSE(menu.activateCommand(99));
  EXPECT_EQ(chosen.items, (std::vector<Menu::Item*>{open, inner, inner}));

  // Disabled: known, but chosen by nothing.
  open->setEnabled(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(open->widget()));
  EXPECT_TRUE(menu.translateKey('O', os::kKeyControl));
  EXPECT_TRUE(menu.activateCommand(100));
  EXPECT_EQ(chosen.items.size(), 3u);

  // Checking keeps the item where it is.
  inner->setChecked(true);
  EXPECT_TRUE(inner->isChecked());
  EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(inner->widget()));
  more->setChecked(true);
  EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(more->widget())),
            static_cast<MenuGtk::Submenu*>(more->submenu())->shell());
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu.shell()));
  EXPECT_EQ(g_list_index(children, more->widget()), 2);
  g_list_free(children);

  // Gone with its submenu: neither its numbers nor its accelerators choose anything.
  Menu::Item* gone = more;
  menu.remove(gone);
  EXPECT_FALSE(menu.activateCommand(102));
  EXPECT_FALSE(menu.translateKey(0x2E, os::kKeyShift));
  Menu::Item* next = menu.insert("&Next");
  EXPECT_EQ(static_cast<MenuGtk::Item*>(next)->commandId(), 105);
}

// The popup on the screen: a click, an accelerator and a mnemonic each choose an item and close
// it; a disabled item is not chosen by a click; with an owner the choice arrives as WM_COMMAND.
TEST_F(MenuOnDisplay, Popup) {
  Chosen chosen;
  MenuGtk menu(&chosen);
  Menu::Item* open = menu.insert("&Open");
  open->setAccelerator(kCtrlO);
  Menu::Item* save = menu.insert("&Save As...");
  Menu::Item* off = menu.insert("&Disabled");
  off->setEnabled(false);
  menu.insert(nullptr);
  Menu::Item* shield = menu.insert("&Elevate", nullptr, nullptr, Menu::kShield);
  Menu::Item* more = menu.insert("&More", nullptr, nullptr, Menu::kSubmenu);
  more->submenu()->insert("&Inner");
  menu.setDefaultItem(save);
  shield->setChecked(true);

  // Runs `step` once the popup is on the screen. On a loaded server the popup's grab can end
  // under it (a late event of the last popup's grab): GTK closes the popup before it is drawn or
  // before the step's keys reach it, as it would close a person's. The person opens it again and
  // repeats, and so does the test, until `took` sees the step's effect.
  auto whileOpen = [&](std::function<void()> step, std::function<bool()> took, os::Hwnd owner = 0,
                       MenuGtk* shown = nullptr) {
    MenuGtk& m = shown ? *shown : menu;
    GtkWidget* shell = m.shell();
    for (int attempt = 0; attempt < 10; ++attempt) {
      {
        // What the server says of the last popup's grab reaches GTK first: the same menu's
        // window would take its end for the new grab's.
        gdk_display_sync(gdk_display_get_default());
        int turns = 0;
        Every settle([&] {
          if (++turns < 2) return true;
          os::AppLoop::quit(0);
          return false;
        });
        loop->run();
      }
      bool done = false;
      int mappedTurns = 0;
      Every driver([&] {
        // A few turns after mapping, so that the frame is drawn.
        if (done || !gtk_widget_get_mapped(shell) || ++mappedTurns < 4) return true;
        done = true;
        step();
        return false;
      });
      EXPECT_TRUE(m.show(rfb::Point(100, 80), TPM_RIGHTBUTTON, owner));
      if (done && took()) {
        if (!shown) {
          EXPECT_FALSE(menu.isOpen());
        }
        return;
      }
    }
    ADD_FAILURE() << "the popup never took its step";
  };
  auto chose = [&](size_t n) { return [&chosen, n] { return chosen.items.size() == n; }; };

  whileOpen(
      [&] {
        testing::screenshot("ui_menu_popup.png");
        rfb::Rect r = screenRect(static_cast<MenuGtk::Item*>(off)->widget());
        xdotool("mousemove " + std::to_string(r.x1 + 10) + " " + std::to_string(r.y1 + 5) +
                " click 1");
        r = screenRect(static_cast<MenuGtk::Item*>(save)->widget());
        xdotool("mousemove " + std::to_string(r.x1 + 10) + " " + std::to_string(r.y1 + 5) +
                " click 1");
      },
      chose(1));
  EXPECT_EQ(chosen.items, std::vector<Menu::Item*>{save});

  whileOpen([&] { xdotool("key ctrl+o"); }, chose(2));
  EXPECT_EQ(chosen.items, (std::vector<Menu::Item*>{save, open}));

  whileOpen([&] { xdotool("key s"); }, chose(3));
  EXPECT_EQ(chosen.items.back(), save);

  // Escape chooses nothing.
  chosen.items.clear();
  whileOpen([&] { xdotool("key Escape"); }, [] { return true; });
  EXPECT_TRUE(chosen.items.empty());

  // Posted: a command arrives by the loop, before a marker posted after it.
  constexpr int kMarker = 0x7fff;
  struct Owner : os::Window::MsgHandler {
    bool handleCommand(os::Window* control, int, int id, os::Hwnd, os::LResult&) override {
      if (control) return false;
      if (id == kMarker)
        os::AppLoop::quit(0);
      else
        ids.push_back(id);
      return true;
    }
    std::vector<int> ids;
  } owner;
  os::Window window(&owner);
  window.create(nullptr, "Owner", 0, 0, 0, 10, 10);
  auto commanded = [&](size_t n) {
    return [&, n] {
      os::postMessage(window.getHwnd(), os::WM_COMMAND, static_cast<os::WParam>(kMarker), 0);
      loop->run();
      return owner.ids.size() == n;
    };
  };
  whileOpen([&] { xdotool("key ctrl+o"); }, commanded(1), window.getHwnd());
  whileOpen([&] { xdotool("key e"); }, commanded(2), window.getHwnd());
  EXPECT_TRUE(chosen.items.empty());
  EXPECT_EQ(owner.ids, (std::vector<int>{100, static_cast<MenuGtk::Item*>(shield)->commandId()}));

  // The callback may delete the menu it was chosen from.
  struct Deleter : Menu::Callback {
    void itemSelected(Menu::Item*) override {
      ++calls;
      menu.reset();
    }
    std::unique_ptr<MenuGtk> menu;
    int calls = 0;
  } deleter;
  deleter.menu = std::make_unique<MenuGtk>(&deleter);
  deleter.menu->insert("&Go");
  whileOpen([&] { xdotool("key g"); }, [&] { return deleter.calls == 1; }, 0, deleter.menu.get());
  EXPECT_EQ(deleter.calls, 1);
  EXPECT_EQ(deleter.menu, nullptr);
}

// The bar on a window: Alt and a menu's mnemonic open it, an item's mnemonic chooses, the
// window's key handling hands Ctrl+O to translateKey.
TEST_F(MenuOnDisplay, BarOnAWindow) {
  loc::LocaleSetter english("en");
  struct Dialog : os::Window::MsgHandler {
    bool handleMessage(os::Window*, os::Hwnd, unsigned msg, os::WParam wParam, os::LParam lParam,
                       os::LResult& result) override {
      if (msg == os::WM_GETDLGCODE) {
        auto* m = reinterpret_cast<plat::Msg*>(lParam);
        result = (m && (m->lParam & os::kKeyControl)) ? os::DLGC_WANTMESSAGE : 0;
        return true;
      }
      if (msg == os::WM_KEYDOWN && bar) {
        bar->translateKey(static_cast<int>(wParam), lParam);
        return true;
      }
      return false;
    }
    MenuBarGtk* bar = nullptr;
  } handler;
  os::Window dialog(&handler);
  dialog.create(nullptr, "Menus", 0, 60, 60, 360, 200);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(top), fixed);
  gtk_fixed_put(GTK_FIXED(fixed), gtk_label_new("The dialog's content"), 20, 40);
  gtk_widget_show_all(fixed);
  bindWidget(dialog.getHwnd(), top);

  Chosen chosen;
  MenuBarGtk bar(dialog.getHwnd(), &chosen);
  handler.bar = &bar;
  Menu::Item* open = bar.fileItemA("&Open", 0);
  open->setAccelerator(kCtrlO);
  Menu::Item* quit = bar.addFileItem("&Quit", 2, nullptr);
  Menu::Item* about = bar.aboutItem(0);
  bar.editMenu();
  EXPECT_EQ(bar.collectItems(), (std::vector<Menu::Item*>{open, quit, about}));
  EXPECT_EQ(layout(*bar.fileGroups().menu()), "&Open,-,&Quit");
  showAndActivate(dialog.getHwnd());

  // Each step once the previous one has been seen.
  int step = 0, mappedTurns = 0;
  GtkWidget* fileShell = static_cast<MenuGtk::Submenu*>(bar.fileMenu()->submenu())->shell();
  Every driver([&] {
    switch (step) {
      case 0:
        // Keys go to the window that has the focus.
        if (!gtk_widget_get_mapped(bar.menu().shell()) || !gtk_window_is_active(GTK_WINDOW(top)))
          return true;
        xdotool("key ctrl+o");
        break;
      case 1:
        if (chosen.items.size() < 1) return true;
        xdotool("key alt+f");
        break;
      case 2:
        if (!gtk_widget_get_mapped(fileShell) || ++mappedTurns < 4) return true;
        testing::screenshot("ui_menu_bar.png");
        xdotool("key q");
        break;
      default:
        if (chosen.items.size() < 2) return true;
        os::AppLoop::quit(0);
        return false;
    }
    ++step;
    return true;
  });
  EXPECT_EQ(loop->run(), 0);
  EXPECT_EQ(chosen.items, (std::vector<Menu::Item*>{open, quit}));
  // The bar stands above the content.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(top));
  ASSERT_TRUE(GTK_IS_BOX(box));
  EXPECT_LT(screenRect(bar.menu().shell()).y2, screenRect(fixed).y1 + 1);
}

}  // namespace
}  // namespace ui

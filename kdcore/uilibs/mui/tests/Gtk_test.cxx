// The toolkit on a display (its own Xvfb, with a window manager after the first test): a dialog
// of GTK controls at the headless layout's places, the user's clicks, typing (composed accents,
// pastes, through the edit's filter) and keys reaching the elements as events, what code or
// automation sets showing in the widgets, the automation client's commands answered as on the
// headless back-end, and a modal loop that keeps the timers firing. The screenshots are kept
// beside the test program.
#include "DemoDialog.h"
#include "GtkFixture.h"
#include "MuiFixture.h"

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuiComms.h>
#include <mui/MuiGtk.h>

#include <os/AppInfo.h>
#include <plat/getColor.h>
#include <plat/tests/Child.h>
#include <plat/tests/Hex.h>
#include <plat/tests/Skip.h>
#include <rfb/Keysym.h>
#include <ui/AppLoop.h>
#include <ui/MenuBar.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace mui {
namespace {

using test::Demo;
using test::EventLog;
using test::widgetOf;

using ui::testing::Every;

// What the user did to the dialog. Not its layouts: it lays itself out again each time the
// display answers where it placed it, which a busy machine does at any time.
struct Events : MuObserver {
  void notify(MuElement* source, MuEventType event) override {
    if (event == MuEventType::DialogLaidOut) return;
    plat::String path = source->getPath();
    got.push_back(std::string(path.c_str() ? path.c_str() : "") + ":" + std::to_string(event));
  }
  std::vector<std::string> got;
};

class OnDisplay : public test::GtkDisplayTest {
 protected:
  // Serves the loop until done() holds.
  bool runUntil(std::function<bool()> done) {
    bool held = false;
    int turns = 0;
    Every waiter([&] {
      if (!done() && ++turns < 6000) return true;
      held = done();
      os::AppLoop::quit(0);
      return false;
    });
    loop->run();
    return held;
  }

  // Shows the dialog and serves the loop until the window manager has mapped it and its
  // contents have drawn.
  void showDrawn(MuDialog* dialog, MuElement* last) {
    dialog->show(true);
    GtkWidget* lastWidget = widgetOf(last);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(lastWidget); }));
    int turns = 0;
    runUntil([&] { return ++turns > 20; });
  }

  // The pointer to the middle (or, dx from the left, the left) of a widget, and a click there.
  void clickOn(GtkWidget* widget, int dx = -1) {
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    int ox, oy;
    gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
    int x = ox + at.x + (dx < 0 ? at.width / 2 : dx), y = oy + at.y + at.height / 2;
    ASSERT_EQ(ui::testing::display()->run("xdotool mousemove " + std::to_string(x) + " " +
                                          std::to_string(y) + " click 1"),
              0);
  }
  void keys(const std::string& xdotool) {
    ASSERT_EQ(ui::testing::display()->run("xdotool " + xdotool), 0) << xdotool;
  }
  // Switches the server's layout and waits until GTK has its keys (the one it is known by).
  void keyboardLayout(const std::string& name, guint known) {
    ASSERT_EQ(ui::testing::display()->run("setxkbmap " + name), 0);
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    auto has = [&](guint keyval) {
      GdkKeymapKey* found = nullptr;
      gint n = 0;
      bool any = gdk_keymap_get_entries_for_keyval(keymap, keyval, &found, &n);
      g_free(found);
      return any;
    };
    ASSERT_TRUE(runUntil([&] {
      return known != GDK_KEY_VoidSymbol ? has(known)
                                         : !has(GDK_KEY_ssharp) && !has(GDK_KEY_agrave);
    }));
  }
  static std::string text(const plat::String& s) { return s.c_str() ? s.c_str() : ""; }
};

// With a window manager, as on a desktop.
class OnDesktop : public OnDisplay {
 protected:
  void SetUp() override {
    OnDisplay::SetUp();
    if (IsSkipped()) return;
    if (!ui::testing::windowManager())
      GTEST_SKIP() << plat::test::needsDisplay("no window manager (openbox)");
  }

  // Also placed (and given the keyboard, where it takes it) by the window manager, as far as it
  // will: a person acts on a window once it is there, and a window judged before is judged in
  // passing.
  void showDrawn(MuDialog* dialog, MuElement* last) {
    OnDisplay::showDrawn(dialog, last);
    ASSERT_TRUE(placedWhenSettled(dialog)) << "the window manager did not settle the window within "
                                           << plat::test::kWaitCapMs << " ms";
  }
};

// Asks a numeric filter, and keeps what it was asked.
// The buttons' events among those a dialog hears (it hears its activation too).
std::vector<std::string> buttonEvents(const EventLog& log) {
  std::vector<std::string> out;
  for (const std::string& e : log.events)
    if (e.rfind("main.buttons.", 0) == 0) out.push_back(e);
  return out;
}

// What a filter reads of its field while it is asked.
struct Found {
  std::string text;
  int from, to;
  bool operator==(const Found&) const = default;
  friend void PrintTo(const Found& f, std::ostream* os) {
    *os << '"' << f.text << "\" [" << f.from << ", " << f.to << ")";
  }
};

struct RecordingFilter : MuEdit::Filter {
  bool accept(MuEdit* edit, const char* text, int character) override {
    asked.emplace_back(text, character);
    int length = 0;
    const int from = edit->getSelection(&length);
    plat::String shown = edit->getText();
    found.push_back({shown.c_str() ? shown.c_str() : "", from, from + length});
    return !refuse && inner.accept(edit, text, character);
  }
  MuEdit::NumericFilter inner{0, 120};
  bool refuse = false;
  std::vector<std::pair<std::string, int>> asked;
  std::vector<Found> found;
};

TEST_F(OnDisplay, DemoDialog) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("demo", "Nimbrel", {420, 300}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* title = MuStatic::create(main, "title", "Allow this technician?", MuStatic::kHeading);
  auto* remember = MuCheck::create(main, "remember", "&Remember my choice", MuCheck::kCheckBox,
                                   nullptr, nullptr);
  auto* view = MuCheck::create(main, "view", "&View only", MuCheck::kRadio, nullptr, nullptr);
  auto* control = MuCheck::create(main, "control", "&Full control", MuCheck::kRadio, view, nullptr);
  auto* name = MuEdit::create(main, "name", "Name", MuEdit::kText, 0);
  MuEdit::create(main, "secret", "Password", MuEdit::kPassword, 0);
  auto* volume = MuSlider::create(main, "volume", 0);
  volume->setRange(0, 10);
  volume->setValue(3);
  MuLine::create(main, "rule", true, 1, 2);
  auto* buttons = MuLayout::create(main, "buttons", MuLayout::kHorizontal);
  auto* allow = MuButton::create(buttons, "allow", "&Allow", MuButton::kNormal, 0, 0);
  auto* deny = MuButton::create(buttons, "deny", "&Deny", MuButton::kNormal, 0, 0);
  dialog->setButton(0, allow);
  dialog->setButton(1, deny);
  Events events;
  dialog->addRemoveObserver(&events, true);
  dialog->show(true);

  GtkWidget* window = widgetOf(dialog.get());
  ASSERT_TRUE(window && GTK_IS_WINDOW(window));
  GtkWidget* allowButton = widgetOf(allow);
  ASSERT_TRUE(allowButton && GTK_IS_BUTTON(allowButton));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Nimbrel");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widgetOf(title))), "Allow this technician?");
  // No radio button is chosen yet, though GTK keeps one of a group on.
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(view))));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(control))));
  // Drawn at the place the layout gave the element.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(allowButton); }));
  GtkAllocation placed;
  gtk_widget_get_allocation(allowButton, &placed);
  EXPECT_EQ(placed.width, allow->getSize().width);
  EXPECT_EQ(placed.height, allow->getSize().height);
  int drawn = 0;
  runUntil([&] { return ++drawn > 20; });
  ui::testing::screenshot("mui_gtk_demo.png");
  events.got.clear();

  // A real click on the button reaches its element.
  int ox, oy;
  gdk_window_get_origin(gtk_widget_get_window(allowButton), &ox, &oy);
  std::string where = std::to_string(ox + placed.x + placed.width / 2) + " " +
                      std::to_string(oy + placed.y + placed.height / 2);
  ASSERT_EQ(ui::testing::display()->run("xdotool mousemove " + where + " click 1"), 0);
  ASSERT_TRUE(runUntil([&] { return !events.got.empty(); }));
  EXPECT_EQ(events.got, std::vector<std::string>{"main.buttons.allow:1"});

  // Typed into the field the user clicked, through XTest.
  events.got.clear();
  GtkWidget* entry = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(name)), "mui-control"));
  GtkAllocation field;
  gtk_widget_get_allocation(entry, &field);
  gdk_window_get_origin(gtk_widget_get_window(entry), &ox, &oy);
  where = std::to_string(ox + field.x + 10) + " " + std::to_string(oy + field.y + field.height / 2);
  ASSERT_EQ(ui::testing::display()->run("xdotool mousemove " + where + " click 1"), 0);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(entry); }));
  ASSERT_EQ(ui::testing::display()->run("xdotool type --delay 20 'Ann'"), 0);
  EXPECT_TRUE(runUntil([&] {
    return std::string(name->getText().c_str() ? name->getText().c_str() : "") == "Ann";
  }));

  // What automation sets shows in the widgets; the user's changes reach the elements.
  events.got.clear();
  EXPECT_EQ(std::string(runAutomationCommand(*toolkit, "click demo.main.remember 1").c_str()),
            "1\n\n");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(remember))));
  EXPECT_EQ(std::string(runAutomationCommand(*toolkit, "settext demo.main.name Jane Doe").c_str()),
            "1\n\n");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "Jane Doe");
  gtk_entry_set_text(GTK_ENTRY(entry), "Joe");
  EXPECT_STREQ(name->getText().c_str(), "Joe");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgetOf(control)), TRUE);
  EXPECT_TRUE(control->getValue());
  EXPECT_FALSE(view->getValue());
  EXPECT_EQ(std::string(runAutomationCommand(*toolkit, "click demo.main.view 1").c_str()), "1\n\n");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(view))));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(control))));
  EXPECT_FALSE(control->getValue());
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(widgetOf(volume))), 3);
  gtk_range_set_value(GTK_RANGE(widgetOf(volume)), 7);
  EXPECT_EQ(volume->getValue(), 7);
  EXPECT_EQ(std::string(runAutomationCommand(*toolkit, "click demo.main.volume 9").c_str()),
            "1\n\n");
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(widgetOf(volume))), 9);
  EXPECT_EQ(events.got, (std::vector<std::string>{"main.remember:0", "main.name:0", "main.name:0",
                                                  "main.control:0", "main.view:0", "main.volume:0",
                                                  "main.volume:0"}));

  // Closing by the window manager asks the dialog, which hides.
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(events.got.back(), ":3");
}

// The Python client, over the channel, gets the replies the headless back-end gives (Automation
// test), and what it does shows in the widgets.
TEST_F(OnDesktop, AutomationClientDrivesTheDemo) {
  Demo demo;
  showDrawn(demo.dialog.get(), demo.deny);
  ui::testing::screenshot("mui_gtk_controls.png");
  GtkWidget* window = widgetOf(demo.dialog.get());
  // The choice's items, and the titled frame's ampersand shown as it is.
  GtkWidget* combo = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.access)), "mui-control"));
  ASSERT_TRUE(combo && GTK_IS_COMBO_BOX(combo));
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)), nullptr),
            3);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), -1);
  // The shield beside the label.
  EXPECT_TRUE(GTK_IS_IMAGE(gtk_button_get_image(GTK_BUTTON(widgetOf(demo.admin)))));

  os::AppInfo::set("NbMuiGtkTest", "Kandrel", "Kandrel");
  std::unique_ptr<MuiComms> server = MuiComms::start("NbMuiGtkTest", getpid(), 0);
  server->setEnabled(true);
  ASSERT_NE(server->pipePath(), nullptr);
  std::vector<std::string> argv = {"/usr/bin/python3", NB_MUI_CLIENT, server->pipePath()};
  for (const Demo::Step& step : Demo::steps())
    argv.push_back(step.line);
  plat::test::Child client(argv);
  ASSERT_TRUE(runUntil([&] { return client.ended(); }));
  std::string line;
  for (const Demo::Step& step : Demo::steps()) {
    ASSERT_TRUE(client.nextLine(&line, 0)) << step.line;
    std::string body = plat::test::unhex(line);
    EXPECT_TRUE(Demo::matches(step, body)) << step.line << "\n" << body;
  }

  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(demo.remember))));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(demo.view))));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgetOf(demo.control))));
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), 1);
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(name)), "Zoë \"Z\"");
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(widgetOf(demo.volume))), 9);
  EXPECT_TRUE(runUntil([&] { return !gtk_widget_get_visible(window); }));

  // The user's pick in the combo box reaches the choice once.
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 2);
  EXPECT_EQ(demo.access->getSelection(), 30);
  EXPECT_EQ(events.events, std::vector<std::string>{"main.options.inner.access:0"});
  // Disabled, the picture is drawn grey and the widgets take no input.
  demo.dialog->show(true);
  demo.logo->setEnabled(false);
  demo.allow->setEnabled(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(widgetOf(demo.allow)));
  int turns = 0;
  runUntil([&] { return ++turns > 20; });
  ui::testing::screenshot("mui_gtk_controls_disabled.png");
}

// Typing through XTest into a filtered field: one question per change (a character typed over a
// selection is one), refusals taken back; composed accents; a paste asked as one change.
TEST_F(OnDesktop, FilteredTypingAccentsAndPaste) {
  Demo demo;
  RecordingFilter filter;
  demo.minutes->setFilter(&filter);
  showDrawn(demo.dialog.get(), demo.deny);
  GtkWidget* minutes =
      GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.minutes)), "mui-control"));
  clickOn(minutes, 10);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(minutes); }));
  keys("type --delay 30 '1x2'");
  ASSERT_TRUE(runUntil([&] { return filter.asked.size() == 3; }));
  EXPECT_EQ(text(demo.minutes->getText()), "12");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(minutes)), "12");
  EXPECT_EQ(filter.asked,
            (std::vector<std::pair<std::string, int>>{{"1", '1'}, {"1x", 'x'}, {"12", '2'}}));

  filter.asked.clear();
  keys("key ctrl+a");
  keys("type 7");
  ASSERT_TRUE(runUntil([&] { return !filter.asked.empty(); }));
  EXPECT_EQ(filter.asked, (std::vector<std::pair<std::string, int>>{{"7", '7'}}));
  EXPECT_EQ(text(demo.minutes->getText()), "7");

  // Pasted: the whole text in one question, character 0; a refused paste changes nothing.
  filter.asked.clear();
  ui::setClipboardText("45");
  keys("key ctrl+a ctrl+v");
  ASSERT_TRUE(runUntil([&] { return !filter.asked.empty(); }));
  EXPECT_EQ(filter.asked, (std::vector<std::pair<std::string, int>>{{"45", 0}}));
  EXPECT_EQ(text(demo.minutes->getText()), "45");
  filter.asked.clear();
  ui::setClipboardText("4 5");
  keys("key ctrl+v");
  ASSERT_TRUE(runUntil([&] { return !filter.asked.empty(); }));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(minutes)), "45");
  EXPECT_EQ(text(demo.minutes->getText()), "45");

  // While asked, the filter reads the text and the caret or selection that the key found, not
  // where GTK has moved the caret already.
  filter.asked.clear();
  filter.found.clear();
  keys("key End Left BackSpace");
  keys("type 6");
  keys("key Delete");
  keys("key shift+Home");
  keys("type 3");
  ASSERT_TRUE(runUntil([&] { return filter.asked.size() == 4; }));
  EXPECT_EQ(filter.asked, (std::vector<std::pair<std::string, int>>{
                              {"5", 0}, {"65", '6'}, {"6", 0}, {"3", '3'}}));
  EXPECT_EQ(filter.found,
            (std::vector<Found>{{"45", 1, 1}, {"5", 0, 0}, {"65", 1, 1}, {"6", 0, 1}}));
  EXPECT_EQ(text(demo.minutes->getText()), "3");

  // Cutting and clearing the selection are asked too (character 0), and refused change nothing.
  filter.refuse = true;
  for (const char* deletion : {"ctrl+x", "Delete", "BackSpace"}) {
    SCOPED_TRACE(deletion);
    filter.asked.clear();
    keys(std::string("key ctrl+a ") + deletion);
    ASSERT_TRUE(runUntil([&] { return !filter.asked.empty(); }));
    EXPECT_EQ(filter.asked, (std::vector<std::pair<std::string, int>>{{"", 0}}));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(minutes)), "3");
    EXPECT_EQ(text(demo.minutes->getText()), "3");
  }
  filter.refuse = false;

  // Dead keys of German and French layouts compose in the name field.
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  clickOn(name, 10);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));
  keyboardLayout("de", GDK_KEY_ssharp);
  keys("key dead_acute e");
  keyboardLayout("fr", GDK_KEY_agrave);
  keys("key dead_circumflex o");
  keyboardLayout("us", GDK_KEY_VoidSymbol);
  EXPECT_TRUE(runUntil([&] { return text(demo.name->getText()) == "éô"; }))
      << text(demo.name->getText());
}

// Return reaches the default button from a field, a focused button takes it itself, Escape the
// cancel button; disabling the focused control moves the focus on.
TEST_F(OnDesktop, Keyboard) {
  Demo demo;
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  showDrawn(demo.dialog.get(), demo.deny);
  demo.name->setFocus();
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));
  EXPECT_TRUE(demo.name->hasFocus());
  keys("key Return");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.allow:1"});

  events.events.clear();
  keys("key Escape");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.deny:1"});

  // In a text of several lines Shift+Return breaks the line, Return is still the dialog's.
  events.events.clear();
  demo.notes->setFocus();
  GtkWidget* notes = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.notes)), "mui-control"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(notes); }));
  keys("type a");
  keys("key shift+Return");
  keys("type b");
  keys("key Return");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.allow:1"});
  EXPECT_EQ(text(demo.notes->getText()), "a\nb");

  events.events.clear();
  demo.admin->setFocus();
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(widgetOf(demo.admin)); }));
  keys("key Return");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.admin:1"});

  // The user's focus is the element's; disabled, it moves on rather than nowhere.
  demo.admin->setEnabled(false);
  EXPECT_FALSE(gtk_widget_has_focus(widgetOf(demo.admin)));
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(widgetOf(demo.allow)); }));
  EXPECT_TRUE(demo.allow->hasFocus());
}

// A modal dialog blocks in show until it hides, while the program's timers keep firing; the
// window manager keeps it over its owner.
TEST_F(OnDesktop, ModalLoopKeepsTimers) {
  Demo demo;
  showDrawn(demo.dialog.get(), demo.deny);
  std::unique_ptr<MuDialog> modal(
      MuDialog::create("ask", "Sure?", {200, 100}, MuDialog::kModal, demo.dialog.get(), 0));
  MuButton::create(modal.get(), "yes", "&Yes", MuButton::kNormal, 0, 0);
  int ticks = 0;
  bool wasModal = false, overOwner = false;
  Every ticker([&] {
    GtkWidget* window = widgetOf(modal.get());
    wasModal = gtk_window_get_modal(GTK_WINDOW(window));
    overOwner =
        gtk_window_get_transient_for(GTK_WINDOW(window)) == GTK_WINDOW(widgetOf(demo.dialog.get()));
    if (++ticks < 5 || !gtk_widget_get_mapped(window)) return true;
    modal->show(false);
    return false;
  });
  modal->show(true);
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(overOwner);
  EXPECT_FALSE(modal->isVisible());
}

// Code moves the keyboard focus into a dialog only while it shows, or into one that runs its own
// loop (which it then has when it shows): a hidden dialog's control does not take it, neither now
// nor when the dialog shows.
TEST_F(OnDesktop, FocusOnlyIntoShownOrModalDialogs) {
  Demo demo;
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  GtkWindow* window = GTK_WINDOW(widgetOf(demo.dialog.get()));
  demo.name->setFocus();
  EXPECT_EQ(gtk_window_get_focus(window), nullptr);
  EXPECT_FALSE(demo.name->hasFocus());
  showDrawn(demo.dialog.get(), demo.deny);
  ui::presentWindow(static_cast<os::Hwnd>(demo.dialog->nativeHandle()));
  ASSERT_TRUE(
      runUntil([&] { return gtk_window_is_active(window) && gtk_window_get_focus(window); }));
  EXPECT_NE(gtk_window_get_focus(window), name);
  EXPECT_FALSE(demo.name->hasFocus());
  // Shown, it does.
  demo.name->setFocus();
  EXPECT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));
  EXPECT_TRUE(demo.name->hasFocus());

  std::unique_ptr<MuDialog> modal(
      MuDialog::create("ask", "Sure?", {240, 120}, MuDialog::kModal, demo.dialog.get(), 0));
  auto* row = MuLayout::create(modal.get(), "row", MuLayout::kHorizontal);
  MuButton::create(row, "yes", "&Yes", MuButton::kNormal, 0, 0);
  MuButton* no = MuButton::create(row, "no", "&No", MuButton::kNormal, 0, 0);
  no->setFocus();
  EXPECT_TRUE(no->hasFocus());
  bool noHadIt = false;
  Every ticker([&] {
    GtkWidget* own = widgetOf(modal.get());
    if (!gtk_widget_get_mapped(own) || !gtk_window_is_active(GTK_WINDOW(own))) return true;
    noHadIt = gtk_widget_has_focus(widgetOf(no));
    modal->show(false);
    return false;
  });
  modal->show(true);
  EXPECT_TRUE(noHadIt);
}

// A switch of the desktop's theme (its dark variant, another theme) reaches every dialog, shown
// or not, once on the loop for the settings switched together, after GTK has the new theme: what
// restyles then sees its colours.
TEST_F(OnDesktop, ThemeChangeRestylesEveryDialog) {
  struct ThemeHeard : MuObserver {
    void notify(MuElement* source, MuEventType event) override {
      if (event != ThemeChanged) return;
      plat::Rgb back{};
      plat::getColor("buttonBg", &back);
      heard.emplace_back(source, back);
    }
    std::vector<std::pair<MuElement*, plat::Rgb>> heard;
  } heard;
  Demo demo;
  std::unique_ptr<MuDialog> hidden(MuDialog::create("hidden", "Hidden", {200, 100}, 0, nullptr, 0));
  demo.dialog->addRemoveObserver(&heard, true);
  hidden->addRemoveObserver(&heard, true);
  showDrawn(demo.dialog.get(), demo.deny);
  GtkSettings* settings = gtk_settings_get_default();
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  auto both = [&](size_t times) {
    EXPECT_TRUE(runUntil([&] { return heard.heard.size() >= 2 * times; }));
    EXPECT_EQ(heard.heard.size(), 2 * times);
  };
  auto dark = [](const plat::Rgb& c) { return c.r <= 128 && c.g <= 128 && c.b <= 128; };

  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  both(1);
  for (const auto& [source, back] : heard.heard)
    EXPECT_TRUE(dark(back)) << back.r << "," << back.g << "," << back.b;
  EXPECT_NE(heard.heard[0].first, heard.heard[1].first);

  // Two settings at once: one restyling.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name",
               "HighContrast", nullptr);
  both(2);
  EXPECT_FALSE(dark(heard.heard.back().second));
  // Once GTK has drawn it all anew.
  runUntil([] { return !g_main_context_pending(nullptr); });
  ui::testing::screenshot("mui_gtk_theme_high_contrast.png");

  g_object_set(settings, "gtk-theme-name", theme, nullptr);
  g_free(theme);
  both(3);
  hidden->addRemoveObserver(&heard, false);
  demo.dialog->addRemoveObserver(&heard, false);
}

// The client area's origin of a dialog's window on the screen.
Point originOf(MuDialog* dialog) {
  Point p;
  gdk_window_get_origin(gtk_widget_get_window(widgetOf(dialog)), &p.x, &p.y);
  return p;
}

// Allows moving from anywhere but a button, and keeps what it was asked.
struct RecordingMove : MuDialog::MoveCallback {
  bool allowMove(MuDialog* dialog, MuElement* element, Point p) override {
    asked.emplace_back(element, p);
    return MuDialog::moveExceptButtons()->allowMove(dialog, element, p);
  }
  std::vector<std::pair<MuElement*, Point>> asked;
};

// The window follows the pointer from the dialog's background (and stays on top), never from
// a button, which keeps its click; a click callback that takes a press ends it there.
TEST_F(OnDesktop, DragByBackground) {
  Demo demo;
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  RecordingMove move;
  demo.dialog->moveCallback = &move;
  showDrawn(demo.dialog.get(), demo.deny);
  const Point start = originOf(demo.dialog.get());
  const Size size = demo.dialog->getSize();
  auto at = [](Point p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
  keys("mousemove " + at({start.x + 4, start.y + 5}) + " mousedown 1");
  keys("mousemove " + at({start.x + 30, start.y + 25}));
  keys("mousemove " + at({start.x + 64, start.y + 45}) + " mouseup 1");
  ASSERT_TRUE(runUntil([&] {
    Point now = originOf(demo.dialog.get());
    return now.x == start.x + 60 && now.y == start.y + 40;
  })) << originOf(demo.dialog.get()).x
      << "," << originOf(demo.dialog.get()).y;
  ASSERT_EQ(move.asked.size(), 1u);
  EXPECT_EQ(move.asked[0].first, demo.dialog.get());
  EXPECT_EQ(move.asked[0].second.x, 4);
  EXPECT_EQ(move.asked[0].second.y, 5);
  EXPECT_EQ(demo.dialog->getSize().width, size.width);
  EXPECT_EQ(demo.dialog->getSize().height, size.height);
  GdkWindow* own = gtk_widget_get_window(widgetOf(demo.dialog.get()));
  EXPECT_TRUE(
      runUntil([&] { return test::propertyNames(own, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); }));
  // The drag ended with the release: moving the pointer now moves nothing.
  keys("mousemove " + at({start.x + 200, start.y + 200}));

  // On a button: no drag, and the button has its click.
  const Point moved = originOf(demo.dialog.get());
  EXPECT_EQ(moved.x, start.x + 60);
  GtkWidget* deny = widgetOf(demo.deny);
  GtkAllocation a;
  gtk_widget_get_allocation(deny, &a);
  Point onDeny;
  gdk_window_get_origin(gtk_widget_get_window(deny), &onDeny.x, &onDeny.y);
  onDeny.x += a.x + a.width / 2;
  onDeny.y += a.y + a.height / 2;
  keys("mousemove " + at(onDeny) + " mousedown 1 mousemove " + at({onDeny.x + 1, onDeny.y + 1}) +
       " mouseup 1");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.deny:1"});
  ASSERT_EQ(move.asked.size(), 2u);
  EXPECT_EQ(move.asked[1].first, demo.deny);
  EXPECT_EQ(originOf(demo.dialog.get()).x, moved.x);
  EXPECT_EQ(originOf(demo.dialog.get()).y, moved.y);

  // A click callback that takes the press keeps it from the button and from moving.
  struct Takes : ClickCallback {
    bool clicked(MuDialog*) override { return ++count > 0; }
    int count = 0;
  } takes;
  demo.dialog->clickCallback = &takes;
  events.events.clear();
  keys("mousemove " + at(onDeny) + " click 1");
  ASSERT_TRUE(runUntil([&] { return takes.count == 1; }));
  demo.dialog->clickCallback = nullptr;
  keys("click 1");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.deny:1"});
  EXPECT_EQ(move.asked.size(), 3u);
}

// A pop-up hides on a press on another window of the program (which the press does not reach),
// on its own background, and when another program takes the keyboard; not on its controls. A
// normal dialog stays.
TEST_F(OnDesktop, PopupClosesWhenClickedElsewhere) {
  Demo demo;
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  showDrawn(demo.dialog.get(), demo.deny);
  const Point owner = originOf(demo.dialog.get());
  std::unique_ptr<MuDialog> popup(
      MuDialog::create("pop", "", {220, 120}, MuDialog::kAutoHide | MuDialog::kPopup, nullptr, 0));
  MuButton* ok = MuButton::create(popup.get(), "ok", "OK", MuButton::kNormal, 0, 0);
  EventLog popupEvents;
  popup->addRemoveObserver(&popupEvents, true);
  std::unique_ptr<MuDialog> normal(MuDialog::create("normal", "Other", {220, 120}, 0, nullptr, 0));
  MuButton::create(normal.get(), "fine", "Fine", MuButton::kNormal, 0, 0);
  normal->setPos({owner.x + 500, owner.y + 250});
  showDrawn(normal.get(), normal.get());

  auto showPopup = [&] {
    popup->setPos({owner.x + 500, owner.y + 40});
    popup->show(true);
    ui::presentWindow(static_cast<os::Hwnd>(popup->nativeHandle()));
    ASSERT_TRUE(runUntil([&] {
      GtkWidget* w = widgetOf(popup.get());
      return gtk_widget_get_mapped(w) && gtk_window_is_active(GTK_WINDOW(w));
    }));
  };
  showPopup();
  clickOn(widgetOf(ok));
  ASSERT_TRUE(runUntil([&] { return !popupEvents.events.empty(); }));
  EXPECT_TRUE(popup->isVisible());

  // On the owner's button: the pop-up goes, the button hears nothing.
  clickOn(widgetOf(demo.deny));
  ASSERT_TRUE(runUntil([&] { return !popup->isVisible(); }));
  EXPECT_TRUE(normal->isVisible());
  clickOn(widgetOf(demo.deny));
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.deny:1"});

  showPopup();
  const Point background = originOf(popup.get());
  keys("mousemove " + std::to_string(background.x + 3) + " " + std::to_string(background.y + 3) +
       " click 1");
  ASSERT_TRUE(runUntil([&] { return !popup->isVisible(); }));

  // Another window of the program taking the keyboard without a press leaves it; another
  // program's window taking it closes it.
  showPopup();
  ui::presentWindow(static_cast<os::Hwnd>(normal->nativeHandle()));
  ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(GTK_WINDOW(widgetOf(normal.get()))); }));
  int turns = 0;
  runUntil([&] { return ++turns > 20; });
  EXPECT_TRUE(popup->isVisible());
  showPopup();
  plat::test::Child other({"xmessage", "-geometry", "+0+0", "Another program"});
  keys("search --sync --class Xmessage windowactivate");
  ASSERT_TRUE(runUntil([&] { return !popup->isVisible(); }));
  EXPECT_TRUE(normal->isVisible());
}

// A window manager between two windows holds the keyboard itself for a moment (on a busy
// machine, long enough for the pop-up to hear of a loss before the window it goes to is known):
// nobody's keyboard is no other program's, and the pop-up stays until it knows where it went.
TEST_F(OnDesktop, PopupStaysWhileTheKeyboardIsBetweenWindows) {
  std::unique_ptr<MuDialog> popup(
      MuDialog::create("pop", "", {220, 120}, MuDialog::kAutoHide | MuDialog::kPopup, nullptr, 0));
  MuButton::create(popup.get(), "ok", "OK", MuButton::kNormal, 0, 0);
  popup->show(true);
  ui::presentWindow(static_cast<os::Hwnd>(popup->nativeHandle()));
  GtkWidget* window = widgetOf(popup.get());
  ASSERT_TRUE(runUntil(
      [&] { return gtk_widget_get_mapped(window) && gtk_window_is_active(GTK_WINDOW(window)); }));
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  {
    // The window manager takes the keyboard to nobody and has not given it on yet.
    ui::testing::WindowManagerStopped between;
    ASSERT_TRUE(between.stopped());
    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush(dpy);
    ASSERT_TRUE(runUntil([&] { return !gtk_window_is_active(GTK_WINDOW(window)); }));
    int turns = 0;
    runUntil([&] { return ++turns > 30; });
    EXPECT_TRUE(popup->isVisible());
    // It gives it back.
    XSetInputFocus(dpy, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToPointerRoot,
                   CurrentTime);
    XFlush(dpy);
    ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
  }
  EXPECT_TRUE(popup->isVisible());
  // Another program's window then takes it: the pop-up goes.
  plat::test::Child other({"xmessage", "-geometry", "+0+0", "Another program"});
  keys("search --sync --class Xmessage windowactivate");
  EXPECT_TRUE(runUntil([&] { return !popup->isVisible(); }));
}

struct KeysHeard : KeyListener {
  void keyPressed(int32_t key) override { heard.push_back(key); }
  std::vector<int32_t> heard;
};

struct Chosen : ui::Menu::Callback {
  void itemSelected(ui::Menu::Item* item) override { items.push_back(item); }
  std::vector<ui::Menu::Item*> items;
};

// The key listener hears the keys the key table names, with their modifiers, and the control
// still gets them; the owner's key callback can take Return from the default button; a key of
// the menu bar's accelerators chooses its item and goes no further.
TEST_F(OnDesktop, KeyListenerAndAccelerators) {
  Demo demo;
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  KeysHeard listener;
  demo.dialog->keyListener = &listener;
  Chosen chosen;
  ui::MenuBar* bar = demo.dialog->menuBar(&chosen);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(demo.dialog->menuBar(nullptr), bar);
  ui::Menu::Item* zap = bar->addFileItem("&Zap", 0, nullptr);
  zap->setAccelerator('z');
  showDrawn(demo.dialog.get(), demo.deny);
  demo.name->setFocus();
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));

  keys("key ctrl+F5 a shift+Home");
  // The modifier keys are keys of their own.
  ASSERT_TRUE(runUntil([&] { return listener.heard.size() == 4; }));
  EXPECT_EQ(listener.heard, (std::vector<int32_t>{0xFFE3, 0xFFC2 | KeyListener::kControl, 0xFFE1,
                                                  0xFF50 | KeyListener::kShift}));
  EXPECT_EQ(text(demo.name->getText()), "a");

  keys("key z");
  ASSERT_TRUE(runUntil([&] { return chosen.items.size() == 1; }));
  EXPECT_EQ(chosen.items[0], zap);
  EXPECT_EQ(text(demo.name->getText()), "a");

  struct TakesReturn : ActionKeyCallback {
    bool actionKey(int index, MuDialog*) override {
      asked.push_back(index);
      return index == 0;
    }
    std::vector<int> asked;
  } owner;
  demo.dialog->keyCallback = &owner;
  listener.heard.clear();
  keys("key Return Escape");
  ASSERT_TRUE(runUntil([&] { return !buttonEvents(events).empty(); }));
  EXPECT_EQ(buttonEvents(events), std::vector<std::string>{"main.buttons.deny:1"});
  EXPECT_EQ(owner.asked, (std::vector<int>{0, 1}));
  EXPECT_EQ(listener.heard, (std::vector<int32_t>{0xFF0D, 0xFF1B}));
  demo.dialog->keyCallback = nullptr;
  demo.dialog->keyListener = nullptr;
}

// A widget's rectangle on the screen.
rfb::Rect screenRect(GtkWidget* widget) {
  const Point p = test::screenPoint(widget, 0, 0);
  return rfb::Rect(p.x, p.y, p.x + gtk_widget_get_allocated_width(widget),
                   p.y + gtk_widget_get_allocated_height(widget));
}

// With a menu bar the dialog's size and place are those of the area below the bar: its layout
// fills that area, every control shows whole, and setting the size sizes that area (the window
// grows by the bar); a panel made once the bar is there goes into that area too.
TEST_F(OnDesktop, MenuBarStandsAboveTheContent) {
  Demo demo;
  Chosen chosen;
  demo.dialog->menuBar(&chosen)->addFileItem("&Zap", 0, nullptr);
  auto* late = MuStatic::create(demo.dialog.get(), "late", "Made late", 0);
  demo.dialog->setPanelMode(late, MuDialog::kBottomBand);
  showDrawn(demo.dialog.get(), late);
  GtkWidget* window = widgetOf(demo.dialog.get());
  // The area the dialog's panels are placed in.
  GtkWidget* content = gtk_widget_get_parent(widgetOf(demo.dialog->findById("main")));
  ASSERT_TRUE(content && GTK_IS_FIXED(content));
  GList* above = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(content)));
  GtkWidget* bar = GTK_WIDGET(above->data);
  g_list_free(above);
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  auto check = [&](Size size) {
    const rfb::Rect area = screenRect(content);
    EXPECT_EQ(screenRect(bar).y2, area.y1);
    EXPECT_GT(gtk_widget_get_allocated_height(bar), 0);
    EXPECT_EQ(gtk_widget_get_allocated_height(window),
              size.height + gtk_widget_get_allocated_height(bar));
    EXPECT_EQ(area.width(), size.width);
    EXPECT_EQ(area.height(), size.height);
    EXPECT_EQ(demo.dialog->getSize().width, size.width);
    EXPECT_EQ(demo.dialog->getSize().height, size.height);
    const Point at = demo.dialog->getDialogPos();
    EXPECT_EQ(at.x, area.x1);
    EXPECT_EQ(at.y, area.y1);
    for (MuElement* last : std::vector<MuElement*>{demo.deny, late}) {
      const rfb::Rect shown = screenRect(widgetOf(last));
      EXPECT_TRUE(area.encloses(shown)) << last->id();
      // Where the layout put it.
      const Point pos = last->getDialogPos();
      EXPECT_EQ(shown.tl(), rfb::Point(pos.x, pos.y)) << last->id();
    }
  };
  {
    SCOPED_TRACE("shown");
    check(demo.dialog->getSize());
    EXPECT_EQ(gtk_widget_get_allocated_height(window),
              demo.dialog->getSize().height +
                  gtk_widget_get_allocated_height(gtk_widget_get_parent(content)) -
                  gtk_widget_get_allocated_height(content));
  }
  runUntil([] { return !g_main_context_pending(nullptr); });
  ui::testing::screenshot("mui_gtk_menu_bar.png");
  demo.dialog->setSize({520, 600});
  ASSERT_TRUE(runUntil([&] {
    return gtk_widget_get_allocated_width(content) == 520 &&
           gtk_widget_get_allocated_height(content) == 600;
  })) << gtk_widget_get_allocated_width(content)
      << "x" << gtk_widget_get_allocated_height(content);
  {
    SCOPED_TRACE("sized");
    check({520, 600});
  }
}

// The least size a window tells the window manager (0 for a side it leaves to its content).
Size leastSize(GtkWidget* window) {
  XSizeHints hints{};
  long supplied = 0;
  GdkWindow* own = gtk_widget_get_window(window);
  if (!XGetWMNormalHints(GDK_WINDOW_XDISPLAY(own), GDK_WINDOW_XID(own), &hints, &supplied) ||
      !(hints.flags & PMinSize))
    return {};
  return {hints.min_width, hints.min_height};
}

// The window manager resizes a dialog's window as the user does by its border: not below the
// least size set, down to what the content asks once it is lifted. The size is read back once the
// window has the one expected.
TEST_F(OnDesktop, MinimumTrackSize) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("sizable", "Sizable", {400, 300}, 0, nullptr, 0));
  MuStatic::create(dialog.get(), "text", "Drag me", 0);
  showDrawn(dialog.get(), dialog.get());
  GtkWidget* window = widgetOf(dialog.get());
  const std::string id = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
  auto hint = [&](Size least) {
    dialog->setHint(least.width, least.height);
    // Sides left to the content ask next to nothing.
    ASSERT_TRUE(runUntil([&] {
      const Size told = leastSize(window);
      return (least.width ? told.width == least.width : told.width < 20) &&
             (least.height ? told.height == least.height : told.height < 20);
    })) << leastSize(window).width
        << "x" << leastSize(window).height;
  };
  auto resize = [&](Size asked, Size expected) {
    SCOPED_TRACE(std::to_string(asked.width) + "x" + std::to_string(asked.height));
    keys("windowsize " + id + " " + std::to_string(asked.width) + " " +
         std::to_string(asked.height));
    EXPECT_TRUE(runUntil([&] {
      const Size now = dialog->getSize();
      return now.width == expected.width && now.height == expected.height;
    })) << dialog->getSize().width
        << "x" << dialog->getSize().height;
    EXPECT_EQ(gtk_widget_get_allocated_width(window), expected.width);
    EXPECT_EQ(gtk_widget_get_allocated_height(window), expected.height);
  };
  resize({250, 180}, {250, 180});
  hint({320, 240});
  resize({200, 150}, {320, 240});
  resize({360, 260}, {360, 260});
  // One side only: the other is the content's.
  hint({300, 0});
  resize({200, 150}, {300, 150});
  hint({0, 0});
  resize({210, 140}, {210, 140});
}

// A window manager may frame a window after the program placed and laid it out (a slow one
// framed dialogs above the screen's top): a dialog at the top of the work area moves down once
// its frame is there, so that the frame stays on the area. Here the frame comes late for sure:
// the window shows without one, then asks for it.
TEST_F(OnDesktop, AFrameThatComesAfterThePlacementStaysOnTheWorkArea) {
  std::unique_ptr<MuDialog> dialog(MuDialog::create("top", "Top", {300, 200}, 0, nullptr, 0));
  MuStatic::create(dialog.get(), "text", "At the top", 0);
  const rfb::Rect area = ui::primaryWorkArea();
  dialog->setPos({area.x1, area.y1});
  gtk_window_set_decorated(GTK_WINDOW(widgetOf(dialog.get())), FALSE);
  showDrawn(dialog.get(), dialog.get());
  gtk_window_set_decorated(GTK_WINDOW(widgetOf(dialog.get())), TRUE);
  GdkWindow* window = gtk_widget_get_window(widgetOf(dialog.get()));
  GdkRectangle frame{};
  EXPECT_TRUE(runUntil([&] {
    gdk_window_get_frame_extents(window, &frame);
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    // Framed (a title bar above the client area), and all of it on the area.
    return frame.y < y && frame.x >= area.x1 && frame.y >= area.y1;
  })) << "the frame at "
      << frame.x << "," << frame.y;
}

// On a machine too busy to run the window manager at once, a dialog is placed in the top right
// corner of the work area, shown and grown before the window manager frames it; the window manager
// then answers all of that together, and answers to what the program asked before it knew the
// frame come after the program placed the window for the frame. The dialog ends in that corner,
// all of its frame on the area.
TEST_F(OnDesktop, ADialogTheWindowManagerAnswersLateEndsInItsCorner) {
  const rfb::Rect area = ui::primaryWorkArea();
  std::unique_ptr<MuDialog> dialog(MuDialog::create("late", "Late", {300, 100}, 0, nullptr, 0));
  MuStatic::create(dialog.get(), "text", "In the corner", 0);
  dialog->setPos({area.x2 - 300, area.y1});
  {
    ui::testing::WindowManagerStopped late;
    ASSERT_TRUE(late.stopped());
    dialog->show(true);
    // It grows a layout at a time, as its content arrives.
    for (int height = 150; height <= 300; height += 50) {
      dialog->setSize({300, height});
      dialog->doLayout();
      ASSERT_TRUE(runUntil([] { return !g_main_context_pending(nullptr); }));
    }
  }
  ASSERT_TRUE(placedWhenSettled(dialog.get()));
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(widgetOf(dialog.get())), &frame);
  EXPECT_EQ(frame.y, area.y1);
  EXPECT_EQ(frame.x + frame.width, area.x2) << "the frame's left at " << frame.x;
}

// An empty field shows its placeholder, also while it has the keyboard; where the field is too
// narrow for it, its tooltip says it.
TEST_F(OnDesktop, EditPlaceholder) {
  Demo demo;
  demo.name->setPlaceholder("Your name");
  showDrawn(demo.dialog.get(), demo.deny);
  demo.name->setFocus();
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));
  EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(name)), "Your name");
  int turns = 0;
  runUntil([&] { return ++turns > 20; });
  ui::testing::screenshot("mui_gtk_edit_placeholder.png");
  // The field as it draws itself: the placeholder's letters stand out from the empty field.
  auto ink = [&] {
    const int w = gtk_widget_get_allocated_width(name), h = gtk_widget_get_allocated_height(name);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(name, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto grey = [&](int x, int y) {
      const uint8_t* p = data + y * stride + x * 4;
      return (p[0] + p[1] + p[2]) / 3;
    };
    const int background = grey(w - 8, h / 2);
    int dark = 0;
    for (int y = 4; y < h - 4; ++y)
      for (int x = 4; x < w / 2; ++x)
        dark += background - grey(x, y) > 40;
    cairo_surface_destroy(surface);
    return dark;
  };
  const int shown = ink();
  // A hint that the field cuts is said whole by the field's tooltip; one that fits needs none.
  auto tooltip = [&] {
    gchar* tip = gtk_widget_get_tooltip_text(name);
    std::string text = tip ? tip : "";
    g_free(tip);
    return text;
  };
  const char* longHint =
      "Your name as it stands in your passport or identity card, with every given name and every "
      "family name, written as the authority that made the card wrote them";
  demo.name->setPlaceholder(longHint);
  EXPECT_TRUE(runUntil([&] { return tooltip() == longHint; })) << tooltip();
  demo.name->setPlaceholder("Your name");
  EXPECT_TRUE(runUntil([&] { return tooltip().empty(); })) << tooltip();
  demo.name->setPlaceholder("");
  EXPECT_EQ(gtk_entry_get_placeholder_text(GTK_ENTRY(name)), nullptr);
  EXPECT_GT(shown, ink() + 40);
}

// Selections in UTF-8 bytes: ends clamped to the text and moved forward out of a character,
// a negative start leaving only the caret; what the user selects reads back the same way.
TEST_F(OnDesktop, EditSelectionInBytes) {
  Demo demo;
  showDrawn(demo.dialog.get(), demo.deny);
  demo.name->setText(
      "a\xC3\xA9\xF0\x9F\x98\x80"
      "b");  // a, e acute (2 bytes), an emoji (4), b: 8 bytes
  GtkWidget* name = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.name)), "mui-control"));
  struct Case {
    int start, length, from, selected, charsFrom, charsTo;
  };
  for (const Case& c : std::vector<Case>{{1, 6, 1, 6, 1, 3},
                                         {0, -1, 0, 8, 0, 4},
                                         {2, 1, 3, 0, 2, 2},
                                         {5, 100, 7, 1, 3, 4},
                                         {100, 5, 8, 0, 4, 4},
                                         {1, 2, 1, 2, 1, 2},
                                         {-1, 3, 3, 0, 2, 2}}) {
    SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.length));
    demo.name->setSelection(c.start, c.length);
    int length = -1;
    EXPECT_EQ(demo.name->getSelection(&length), c.from);
    EXPECT_EQ(length, c.selected);
    int from = -1, to = -1;
    if (!gtk_editable_get_selection_bounds(GTK_EDITABLE(name), &from, &to))
      from = to = gtk_editable_get_position(GTK_EDITABLE(name));
    EXPECT_EQ(std::min(from, to), c.charsFrom);
    EXPECT_EQ(std::max(from, to), c.charsTo);
  }

  demo.name->setFocus();
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));
  keys("key End shift+Left shift+Left");
  int length = 0;
  ASSERT_TRUE(runUntil([&] { return demo.name->getSelection(&length) == 3 && length == 5; }));

  // Several lines; Ctrl+A there selects everything.
  demo.notes->setText("\xC3\xA9\n\xF0\x9F\x98\x80");
  demo.notes->setSelection(3, 2);
  EXPECT_EQ(demo.notes->getSelection(&length), 3);
  EXPECT_EQ(length, 4);
  demo.notes->setFocus();
  GtkWidget* notes = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(demo.notes)), "mui-control"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(notes); }));
  keys("key ctrl+a");
  ASSERT_TRUE(runUntil([&] { return demo.notes->getSelection(&length) == 0 && length == 7; }));
}

// What a field's observers hear while a person types: the caret after the character just typed;
// and where they put the caret, with or without changing the text, the next character goes. An
// observer that moves the caret to the front after every change makes the typing come out
// backwards, also through a filter.
TEST_F(OnDesktop, TypingObserversReadAndPlaceTheCaret) {
  struct ToTheFront : MuObserver {
    void changed(MuElement* source) override {
      auto* edit = static_cast<MuEdit*>(source);
      int length = 0;
      carets.push_back(edit->getSelection(&length) + length);
      edit->setSelection(0, 0);
    }
    std::vector<int> carets;
  };
  Demo demo;
  showDrawn(demo.dialog.get(), demo.deny);
  const struct Case {
    MuEdit* edit;
    const char *typed, *shown;
  } cases[] = {{demo.name, "abc", "cba"}, {demo.minutes, "12", "21"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit->id());
    ToTheFront observer;
    c.edit->addRemoveObserver(&observer, true);
    c.edit->setFocus();
    GtkWidget* entry = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(c.edit)), "mui-control"));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(entry); }));
    keys(std::string("type --delay 30 ") + c.typed);
    const size_t typed = strlen(c.typed);
    EXPECT_TRUE(runUntil([&] { return observer.carets.size() == typed; }));
    EXPECT_EQ(text(c.edit->getText()), c.shown);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), c.shown);
    EXPECT_EQ(observer.carets, std::vector<int>(typed, 1));
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 0);
    c.edit->addRemoveObserver(&observer, false);
  }
}

// The Motif hints of a window (flags, functions, decorations); all 0 without them.
std::array<long, 3> motifHints(GtkWidget* window) {
  GdkWindow* own = gtk_widget_get_window(window);
  Display* dpy = GDK_WINDOW_XDISPLAY(own);
  const Atom hints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::array<long, 3> out{};
  if (XGetWindowProperty(dpy, GDK_WINDOW_XID(own), hints, 0, 5, False, hints, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count >= 3) {
    for (int i = 0; i < 3; ++i)
      out[i] = reinterpret_cast<long*>(data)[i];
  }
  if (data) XFree(data);
  return out;
}

// The window manager is told what each dialog's flags allow, by the Motif hints every window
// manager reads: a fixed size is neither resized nor maximised, a dialog that must stay in view
// is not minimised, a disabled close is not closed; openbox then offers no resizing or
// maximising for a fixed size. Minimised all the same (openbox keeps its button), a dialog that
// must stay in view comes straight back, still above the others; another stays minimised.
TEST_F(OnDesktop, WindowManagerOffersWhatTheFlagsAllow) {
  constexpr int kMove = GDK_FUNC_MOVE, kResize = GDK_FUNC_RESIZE, kMinimise = GDK_FUNC_MINIMIZE,
                kMaximise = GDK_FUNC_MAXIMIZE, kClose = GDK_FUNC_CLOSE;
  constexpr int kFrame = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
  const struct Case {
    const char* id;
    int flags;
    long functions, decorations;  // 0: no hints
    bool resizable;
  } cases[] = {
      {"plain", 0, 0, 0, true},
      {"start", MuDialog::kFixedSize | MuDialog::kNoHide | MuDialog::kFitContent, kMove | kClose,
       kFrame, false},
      {"connected", 0x40C3, kMove | kClose, kFrame, false},
      {"nohide", MuDialog::kNoHide, kMove | kResize | kMaximise | kClose,
       kFrame | GDK_DECOR_RESIZEH | GDK_DECOR_MAXIMIZE, true},
      {"noclose", MuDialog::kDisableClose, kMove | kResize | kMinimise | kMaximise,
       kFrame | GDK_DECOR_RESIZEH | GDK_DECOR_MINIMIZE | GDK_DECOR_MAXIMIZE, true},
  };
  std::vector<std::unique_ptr<MuDialog>> dialogs;
  for (const Case& c : cases) {
    dialogs.emplace_back(MuDialog::create(c.id, c.id, {300, 120}, c.flags, nullptr, 0));
    MuStatic::create(dialogs.back().get(), "text", c.id, 0);
    showDrawn(dialogs.back().get(), dialogs.back().get());
  }
  for (size_t i = 0; i < dialogs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.id);
    GtkWidget* window = widgetOf(dialogs[i].get());
    const std::array<long, 3> hints = motifHints(window);
    EXPECT_EQ(hints[1], c.functions);
    EXPECT_EQ(hints[2], c.decorations);
    // Once the window manager has read them.
    GdkWindow* own = gtk_widget_get_window(window);
    auto allows = [&](const char* action) {
      return test::propertyNames(own, "_NET_WM_ALLOWED_ACTIONS", action);
    };
    EXPECT_TRUE(runUntil([&] {
      return allows("_NET_WM_ACTION_MOVE") && allows("_NET_WM_ACTION_RESIZE") == c.resizable &&
             allows("_NET_WM_ACTION_MAXIMIZE_HORZ") == c.resizable &&
             allows("_NET_WM_ACTION_MAXIMIZE_VERT") == c.resizable;
    }));
  }

  GtkWidget* plain = widgetOf(dialogs[0].get());
  GtkWidget* connected = widgetOf(dialogs[2].get());
  bool wentAway = false;
  g_signal_connect(connected, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, bool* away) {
                     *away = *away || (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
                     return FALSE;
                   }),
                   &wentAway);
  auto iconified = [](GtkWidget* window) {
    return (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  for (GtkWidget* window : {plain, connected})
    keys("windowminimize " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))));
  EXPECT_TRUE(runUntil([&] { return iconified(plain); }));
  EXPECT_TRUE(runUntil([&] {
    GdkWindow* own = gtk_widget_get_window(connected);
    return wentAway && !iconified(connected) && gtk_widget_get_mapped(connected) &&
           !test::propertyNames(own, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN") &&
           test::propertyNames(own, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
  }));
  g_signal_handlers_disconnect_by_data(connected, &wentAway);
}

}  // namespace
}  // namespace mui

// The toolkit on a display (its own Xvfb): a dialog of GTK controls at the headless layout's
// places, the user's clicks and edits reaching the elements as events, and what code or
// automation sets showing in the widgets. The screenshot is kept beside the test program.
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuiComms.h>
#include <mui/MuiGtk.h>

#include <ui/AppLoop.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace mui {
namespace {

using ui::testing::Every;

struct Events : MuObserver {
  void notify(MuElement* source, MuEventType event) override {
    plat::String path = source->getPath();
    got.push_back(std::string(path.c_str() ? path.c_str() : "") + ":" + std::to_string(event));
  }
  std::vector<std::string> got;
};

GtkWidget* widgetOf(MuElement* element) {
  return ui::widgetOf(static_cast<os::Hwnd>(element->peer()->nativeWindow()));
}

class OnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::testing::display()->ok()) GTEST_SKIP() << ui::testing::display()->error();
    loop = std::make_unique<ui::AppLoop>();
    ASSERT_TRUE(ui::haveGtk());
    toolkit = std::make_unique<MuiGtk>();
  }
  void TearDown() override { toolkit.reset(); }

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

  std::unique_ptr<ui::AppLoop> loop;
  std::unique_ptr<MuiGtk> toolkit;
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

}  // namespace
}  // namespace mui

// The demo dialogs as a screen reader finds them (tests/AtSpiFixture.h): every control with the
// role, name and states that the automation channel reports for its element, following what
// automation changes.
#include "AtSpiFixture.h"
#include "DemoDialog.h"
#include "ViewsDemo.h"

#include <mui/MuControls.h>

#include <gtest/gtest.h>

namespace mui {
namespace {

// The dialog's own logic that the check drives: view only needs no access level.
struct ViewOnlyDisablesAccess : MuObserver {
  explicit ViewOnlyDisablesAccess(test::Demo& d) : demo(d) {}
  void notify(MuElement* source, MuEventType event) override {
    if (event == Changed && (source == demo.view || source == demo.control))
      demo.access->setEnabled(!demo.view->getValue());
    MuObserver::notify(source, event);
  }
  test::Demo& demo;
};

using AtSpi = test::AtSpiTest;

// Every simple control; checking a box, choosing, typing and sliding through automation, and the
// dialog's logic disabling a control, all shown in the tree.
TEST_F(AtSpi, DemoDialog) {
  test::Demo demo;
  // A picture alone, named by its tool tip.
  auto* help = MuButton::create(static_cast<MuContainer*>(demo.dialog->findById("main.buttons")),
                                "help", "", MuButton::kNormal, 0, 0);
  help->setImage("logo", {16, 16}, 0);
  help->setTooltip("Help");
  // A picture that tells something is named by its description; the others are decoration.
  demo.logo->setDescription("Kandrel");
  ViewOnlyDisablesAccess logic(demo);
  demo.dialog->addRemoveObserver(&logic, true);
  GtkWidget* name = controlOf(demo.name);
  ASSERT_TRUE(shown(demo.dialog.get(), name));
  demo.name->setFocus();
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(name); }));
  const std::string inner = "main.options.inner.";
  check("demo", "Nimbrel", "main.name",
        {{"main.options", "Options & access"}, {"main.buttons.help", "Help"}},
        {{"click demo." + inner + "remember 1", inner + "remember", "value", "1"},
         {"select demo." + inner + "access 20", inner + "access", "value", "20"},
         {"click demo." + inner + "view 1", inner + "access", "enabled", "0"},
         {"settext demo.main.name Zoë \"Z\" & co", "main.name", "value", "Zoë \"Z\" & co"},
         {"click demo.main.row.volume 9", "main.row.volume", "value", "9"}});
  EXPECT_FALSE(demo.access->isEnabled());
  EXPECT_TRUE(demo.remember->getValue());
}

// The views: a list's rows and selection, a pager's tabs, a superbox named by its label. The
// focus is not compared: GTK tells a screen reader that the focus went to the tabs whenever the
// page changes, also when code changes it and the keyboard focus stays where it was.
TEST_F(AtSpi, ViewsDialog) {
  test::ViewsDemo demo;
  ASSERT_TRUE(shown(demo.dialog.get(), controlOf(demo.superbox)));
  check("views", "Views", "-", {{"main.note", "Read the help first"}},
        {{"select views.main.list 2", "main.list", "value", "2"},
         {"select views.main.pager 1", "main.pager", "page", "1"},
         {"settext views.main.find needle", "main.find", "value", "needle"}});
  EXPECT_EQ(demo.pager->selected(), 1);
}

}  // namespace
}  // namespace mui

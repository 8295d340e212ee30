// The demo dialog as a screen reader finds it: the accessibility tree (AT-SPI, read by pyatspi
// on the test's own session bus) shows every control with the role, name and states that the
// automation channel reports for its element, and follows what automation changes. The
// program runs on its own Xvfb under openbox, with GTK's accessibility bridge on (the other GTK
// tests turn it off). Skipped where pyatspi, the accessibility bus or dbus-daemon is missing.
#include "DemoDialog.h"
#include "GtkFixture.h"
#include "ViewsDemo.h"

#include <mui/MuControls.h>
#include <mui/MuiComms.h>

#include <os/AppInfo.h>
#include <os/tests/PrivateBus.h>
#include <plat/tests/Child.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <ui/tests/UiDisplay.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mui {
namespace {

// What the accessibility tree needs here; empty when all of it is installed.
std::string missingPeer() {
  if (plat::test::runPeer("command -v dbus-daemon >/dev/null").status != 0)
    return "dbus-daemon is not installed";
  if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
    return "the accessibility bus (at-spi2-core) is not installed";
  if (plat::test::runPeer("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null").status != 0)
    return "pyatspi (python3-pyatspi) is not installed";
  return {};
}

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

class AtSpi : public test::GtkTest {
 protected:
  void SetUp() override {
    if (std::string missing = missingPeer(); !missing.empty())
      GTEST_SKIP() << plat::test::needsTool(missing);
    if (!sessionBus()) GTEST_SKIP() << plat::test::needsTool("dbus-daemon (it did not start)");
    GtkTest::SetUp();
    ASSERT_EQ(getenv("NO_AT_BRIDGE"), nullptr) << "the accessibility bridge is turned off";
  }

  // An automation command, and the state it leaves: the element's field with this value.
  struct Step {
    std::string command, path, field, value;
  };

  // Runs the check on the shown dialog while the loop here answers the tree's questions. The
  // focused element's path is "-" where the focus is not compared; names are those the state
  // dump does not carry.
  void check(const std::string& dialog, const std::string& title, const std::string& focused,
             const std::vector<std::pair<std::string, std::string>>& names,
             const std::vector<Step>& steps) {
    os::AppInfo::set("NbMuiAtSpiTest", "Kandrel", "Kandrel");
    std::unique_ptr<MuiComms> server = MuiComms::start("NbMuiAtSpiTest", getpid(), 0);
    server->setEnabled(true);
    ASSERT_NE(server->pipePath(), nullptr);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     NB_ATSPI_CHECK,
                                     server->pipePath(),
                                     std::to_string(getpid()),
                                     dialog,
                                     title,
                                     focused};
    for (const auto& [path, name] : names)
      argv.insert(argv.end(), {"--name", path, name});
    for (const Step& step : steps)
      argv.insert(argv.end(), {"--step", step.command, step.path, step.field, step.value});
    plat::test::Child checker(argv);
    ASSERT_TRUE(runUntil([&] { return checker.ended(); }));
    std::string out, line;
    while (checker.nextLine(&line, 0))
      out += line + "\n";
    EXPECT_EQ(checker.wait(), 0) << out;
  }

  static GtkWidget* controlOf(MuElement* element) {
    return GTK_WIDGET(g_object_get_data(G_OBJECT(test::widgetOf(element)), "mui-control"));
  }

  // GTK finds the accessibility bus through the session bus once, when it starts: one bus for
  // the program, up before the first test starts GTK.
  static bool sessionBus() {
    static plat::test::TempDir dir;
    static os::testing::PrivateBus bus(dir.path(), os::testing::PrivateBus::Session);
    return bus.ok();
  }
};

// Every simple control; checking a box, choosing, typing and sliding through automation, and the
// dialog's logic disabling a control, all shown in the tree.
TEST_F(AtSpi, DemoDialog) {
  test::Demo demo;
  // A picture alone, named by its tool tip.
  auto* help = MuButton::create(static_cast<MuContainer*>(demo.dialog->findById("main.buttons")),
                                "help", "", MuButton::kNormal, 0, 0);
  help->setImage("logo", {16, 16}, 0);
  help->setTooltip("Help");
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

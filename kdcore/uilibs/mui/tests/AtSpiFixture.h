// A shown dialog as a screen reader finds it: atspi_check.py reads the accessibility tree (AT-SPI,
// through pyatspi on the test program's own session bus) and the automation channel, and checks
// that they agree on every control (role, name, states, value), and where asked that everything
// the keyboard can reach has a name. The program runs on its own Xvfb under openbox with GTK's
// accessibility bridge on (the other GTK tests turn it off). A test program of these defines
// NB_ATSPI_CHECK (the script's path); where pyatspi, the accessibility bus or dbus-daemon is
// missing the tests are skipped.
#pragma once

#include "GtkFixture.h"

#include <mui/MuElement.h>
#include <mui/MuiComms.h>

#include <os/AppInfo.h>
#include <os/tests/PrivateBus.h>
#include <plat/tests/Child.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mui::test {

class AtSpiTest : public GtkTest {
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

  enum Naming { kControlsNamed, kAllNamed };

  // Runs the check on the shown dialog while the loop here answers the tree's questions. The
  // focused element's path is "-" where the focus is not compared; names are those the state
  // dump does not carry; with kAllNamed everything the keyboard reaches must have a name.
  void check(const std::string& dialog, const std::string& title, const std::string& focused,
             const std::vector<std::pair<std::string, std::string>>& names,
             const std::vector<Step>& steps = {}, Naming naming = kControlsNamed) {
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
    if (naming == kAllNamed) argv.push_back("--all-named");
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
    return GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(element)), "mui-control"));
  }

 private:
  // What the accessibility tree needs here; empty when all of it is installed.
  static std::string missingPeer() {
    if (plat::test::runPeer("command -v dbus-daemon >/dev/null").status != 0)
      return "dbus-daemon is not installed";
    if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0)
      return "the accessibility bus (at-spi2-core) is not installed";
    if (plat::test::runPeer("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null").status != 0)
      return "pyatspi (python3-pyatspi) is not installed";
    return {};
  }

  // GTK finds the accessibility bus through the session bus once, when it starts: one bus for
  // the program, up before the first test starts GTK.
  static bool sessionBus() {
    static plat::test::TempDir dir;
    static os::testing::PrivateBus bus(dir.path(), os::testing::PrivateBus::Session);
    return bus.ok();
  }
};

}  // namespace mui::test

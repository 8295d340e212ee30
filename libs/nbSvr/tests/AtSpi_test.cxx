// The session dialogs as a screen reader finds them (mui/tests/AtSpiFixture.h): on the start
// dialog's code and confirmation pages and in the connected dialog with its chat, every control
// has the role, name and states the automation channel reports, at every stop of Tab round the
// page exactly one object says it has the focus (the link, not its text, where the keyboard is
// on a link), and everything the keyboard reaches has a name; the logo is named, the pictures
// beside texts are decoration.
#include <nbSvr/SUiModuleNbSvr.h>
#include <nbSvr/SessionMsgs.h>
#include <nbSvr/UiConnectedDlg.h>
#include <nbSvr/UiStartDlg.h>

#include <chat2/SUiModuleChat2.h>
#include <chat2/tests/ChatTestApp.h>
#include <score/tests/CoreFixture.h>

#include <mui/MuControls.h>
#include <mui/tests/AtSpiFixture.h>

#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nbSvr {
namespace {

using score::test::shortText;

class DialogsAtSpi : public mui::test::AtSpiTest {
 protected:
  void SetUp() override {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    english.emplace("en");
    AtSpiTest::SetUp();
  }
  void TearDown() override {
    AtSpiTest::TearDown();
    loop.reset();
    english.reset();
  }

  static std::string title(mui::MuDialog* dialog) {
    return gtk_window_get_title(GTK_WINDOW(mui::test::widgetOf(dialog)));
  }

  // The path of the element the keyboard is in ("" for none of the dialog's).
  static std::string focusedPath(mui::MuDialog* dialog) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(mui::test::widgetOf(dialog)));
    std::string path;
    std::function<void(mui::MuElement*)> walk = [&](mui::MuElement* e) {
      GtkWidget* w = e != dialog && e->peer() ? mui::test::widgetOf(e) : nullptr;
      if (focus && w && (w == focus || gtk_widget_is_ancestor(focus, w))) {
        const plat::String p = e->getPath();
        path = p.c_str() ? p.c_str() : "";
      }
      if (auto* container = dynamic_cast<mui::MuContainer*>(e))
        for (int i = 0; i < container->getChildCount(); ++i)
          walk(container->getChild(i));
    };
    walk(dialog);
    return path;
  }

  // Tabs through the dialog with the keyboard, as a person does, until the focus is back where
  // it started: at every stop the element the keyboard is in is the one object that says it has
  // the focus. A screenshot of each stop shows where the focus ring is. The stops, in order.
  std::vector<std::string> tabThrough(
      mui::MuDialog* dialog, const std::string& id, const std::string& png,
      const std::vector<std::pair<std::string, std::string>>& names) {
    GtkWindow* window = GTK_WINDOW(mui::test::widgetOf(dialog));
    GtkWidget* first = gtk_window_get_focus(window);
    std::vector<std::string> stops;
    for (int i = 0; i < 12; ++i) {
      GtkWidget* was = gtk_window_get_focus(window);
      EXPECT_EQ(xdotool("key Tab"), 0);
      if (!runUntil([&] { return gtk_window_get_focus(window) != was; })) {
        ADD_FAILURE() << "Tab left the focus in " << focusedPath(dialog);
        break;
      }
      settle();
      stops.push_back(focusedPath(dialog));
      SCOPED_TRACE("Tab stop " + std::to_string(i + 1) + ": " + stops.back());
      EXPECT_TRUE(drawnWhenSettled(dialog));
      ui::testing::screenshot(png + "_" + std::to_string(i + 1) + ".png");
      check(id, title(dialog), stops.back(), names, {}, kAllNamed);
      if (gtk_window_get_focus(window) == first) break;
    }
    return stops;
  }

  std::optional<loc::LocaleSetter> english;
};

using Stops = std::vector<std::string>;

TEST_F(DialogsAtSpi, StartDialogCodeAndConfirmation) {
  chat2::test::App app(&loop->fdManager());
  MuiDlgFactory factory;
  SUiModuleNbSvr module(&app, nullptr, &factory);
  app.send(sessionmsg::kPromptCode);
  auto* start = static_cast<UiStartDlg*>(module.startDlg());
  ASSERT_TRUE(start);
  mui::MuDialog* dialog = start->getElement();
  GtkWidget* code = controlOf(start->codeEdit().edit());
  ASSERT_TRUE(shown(dialog, code));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(code); }));
  check("UiStartDlg", title(dialog), "code", {{"code", "Session code"}},
        {{"settext UiStartDlg.code 123456789", "code", "value", "123-456-789"}}, kAllNamed);

  // Tabbed round the page, the About link among the stops.
  const Stops codeStops =
      tabThrough(dialog, "UiStartDlg", "nbSvr_atspi_code", {{"code", "Session code"}});
  EXPECT_NE(std::find(codeStops.begin(), codeStops.end(), "about"), codeStops.end())
      << ::testing::PrintToString(codeStops);

  app.send(sessionmsg::kShowMsg, shortText("Connecting...") + shortText("") + '\0' + '\0' +
                                     shortText("Ann Example") + shortText("ann@example.test") +
                                     shortText("Support"));
  app.send(sessionmsg::kConfirmConnect);
  GtkWidget* confirm = mui::test::widgetOf(dialog->findById("confirm"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(confirm); }));
  check("UiStartDlg", title(dialog), "confirm", {{"code", "Session code"}}, {}, kAllNamed);
  const Stops confirmStops =
      tabThrough(dialog, "UiStartDlg", "nbSvr_atspi_confirm", {{"code", "Session code"}});
  EXPECT_NE(std::find(confirmStops.begin(), confirmStops.end(), "about"), confirmStops.end())
      << ::testing::PrintToString(confirmStops);
}

TEST_F(DialogsAtSpi, ConnectedDialogWithItsChat) {
  chat2::test::App app(&loop->fdManager());
  chat2::SUiModuleChat2 chat(&app);
  MuiDlgFactory factory;
  SUiModuleNbSvr module(&app, &chat, &factory);
  app.send(sessionmsg::kShowConnected);
  ASSERT_TRUE(module.connectedDlg());
  mui::MuDialog* dialog = static_cast<UiConnectedDlg*>(module.connectedDlg())->getElement();
  GtkWidget* stop = mui::test::widgetOf(dialog->findById("stopBtn"));
  ASSERT_TRUE(shown(dialog, stop));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(stop); }));
  const std::vector<std::pair<std::string, std::string>> names = {
      {"arrowBtn", "Chat/Activity log"},
      {"stopRecordBtn", "Stop recording"},
      {"chatInput.edit", "Type message to technician"}};
  check("connected", title(dialog), "stopBtn", names, {}, kAllNamed);
  // Round the dialog, its "Chat/Activity log" link among the stops.
  const Stops stops = tabThrough(dialog, "connected", "nbSvr_atspi_connected", names);
  // The link's text has no id of its own: its stop has no path.
  EXPECT_NE(std::find(stops.begin(), stops.end(), ""), stops.end())
      << ::testing::PrintToString(stops);
}

}  // namespace
}  // namespace nbSvr

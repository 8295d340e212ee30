// The session dialogs as a screen reader finds them (mui/tests/AtSpiFixture.h): on the start
// dialog's code and confirmation pages and in the connected dialog with its chat, every control
// has the role, name and states the automation channel reports, only the one the keyboard is in
// says it has the focus (a link too only while the keyboard is on it), and everything the
// keyboard reaches has a name; the logo is named, the pictures beside texts are decoration.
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

#include <optional>
#include <string>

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

  std::optional<loc::LocaleSetter> english;
};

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

  // Tabbed to the About link: the text with its link has the focus, and nothing else says so.
  GtkWidget* about = mui::test::widgetOf(dialog->findById("about"));
  for (int tabs = 0; tabs < 8 && !gtk_widget_has_focus(about); ++tabs) {
    GtkWidget* was = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(about)));
    ASSERT_EQ(xdotool("key Tab"), 0);
    ASSERT_TRUE(runUntil(
        [&] { return gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(about))) != was; }));
  }
  ASSERT_TRUE(gtk_widget_has_focus(about));
  check("UiStartDlg", title(dialog), "about", {{"code", "Session code"}}, {}, kAllNamed);

  app.send(sessionmsg::kShowMsg, shortText("Connecting...") + shortText("") + '\0' + '\0' +
                                     shortText("Ann Example") + shortText("ann@example.test") +
                                     shortText("Support"));
  app.send(sessionmsg::kConfirmConnect);
  GtkWidget* confirm = mui::test::widgetOf(dialog->findById("confirm"));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(confirm); }));
  check("UiStartDlg", title(dialog), "confirm", {{"code", "Session code"}}, {}, kAllNamed);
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
  check("connected", title(dialog), "stopBtn",
        {{"arrowBtn", "Chat/Activity log"},
         {"stopRecordBtn", "Stop recording"},
         {"chatInput.edit", "Type message to technician"}},
        {}, kAllNamed);
}

}  // namespace
}  // namespace nbSvr

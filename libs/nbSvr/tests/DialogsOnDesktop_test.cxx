// The start dialog on a desktop (openbox on the test's own Xvfb), used as a person does: the
// session code typed key by key through XTest as xdotool sends it, in the forms people type it,
// corrected in the middle and around its separators, pasted and typed over, and sent with
// Return; the window offers no maximising.
#include <nbSvr/SUiModuleNbSvr.h>
#include <nbSvr/SessionMsgs.h>
#include <nbSvr/UiConnectedDlg.h>
#include <nbSvr/UiStartDlg.h>

#include <chat2/tests/ChatTestApp.h>
#include <score/tests/CoreFixture.h>

#include <mui/MuControls.h>
#include <mui/tests/GtkFixture.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace nbSvr {
namespace {

using score::test::shortText;

class StartDialogOnDesktop : public mui::test::GtkTest {
 protected:
  void SetUp() override {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    english.emplace("en");
    GtkTest::SetUp();
  }
  void TearDown() override {
    GtkTest::TearDown();
    loop.reset();
    english.reset();
  }

  std::optional<loc::LocaleSetter> english;
};

std::string text(const plat::String& s) {
  return s.c_str() ? s.c_str() : "";
}

TEST_F(StartDialogOnDesktop, TheCodeTypedKeyByKey) {
  chat2::test::App app(&loop->fdManager());
  MuiDlgFactory factory;
  SUiModuleNbSvr module(&app, nullptr, &factory);
  app.send(sessionmsg::kPromptCode);
  auto* start = static_cast<UiStartDlg*>(module.startDlg());
  ASSERT_TRUE(start);
  mui::MuEdit* code = start->codeEdit().edit();
  auto* field = GTK_WIDGET(g_object_get_data(G_OBJECT(mui::test::widgetOf(code)), "mui-control"));
  ASSERT_TRUE(field && GTK_IS_ENTRY(field));
  ASSERT_TRUE(shown(start->getElement(), field));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(field); }));
  ui::testing::screenshot("nbSvr_start_on_desktop.png");
  // Of a fixed size, it offers no maximising, nor does the window manager.
  GdkWindow* window = gtk_widget_get_window(mui::test::widgetOf(start->getElement()));
  EXPECT_TRUE(runUntil([&] {
    return mui::test::propertyNames(window, "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE") &&
           !mui::test::propertyNames(window, "_NET_WM_ALLOWED_ACTIONS",
                                     "_NET_WM_ACTION_MAXIMIZE_HORZ");
  }));

  const struct Case {
    const char* what;
    std::vector<std::string> keys;  // xdotool's commands, one after the other
    const char* shown;
    int caret;  // in the field, after the last key
  } cases[] = {
      {"digits", {"type --delay 30 123456789"}, "123-456-789", 11},
      {"with spaces", {"type --delay 30 '123 456 789'"}, "123-456-789", 11},
      {"with dashes", {"type --delay 30 123-456-789"}, "123-456-789", 11},
      {"the 6 taken back and a 0 typed in its place",
       {"type --delay 30 123456789", "key Left Left Left Left BackSpace", "type 0"},
       "123-450-789",
       7},
      {"Backspace after a separator takes the digit before it",
       {"type --delay 30 1234", "key Left BackSpace", "type 9"},
       "129-4",
       3},
      {"Backspace leaves no separator at the end, and each press takes a digit",
       {"type --delay 30 1234", "key BackSpace BackSpace", "type --delay 30 3456789"},
       "123-456-789",
       11},
      {"Delete before a separator takes the digit after it",
       {"type --delay 30 123456", "key Home Right Right Right Delete", "type 0"},
       "123-056",
       5},
      {"a selection across a separator typed over",
       {"type --delay 30 123456789", "key Home Right Right shift+Right shift+Right shift+Right",
        "type 0"},
       "120-567-89",
       3},
      {"the last three typed over",
       {"type --delay 30 123456789", "key shift+Left shift+Left shift+Left", "type 0"},
       "123-456-0",
       9},
      {"pasted", {"key ctrl+v"}, "987-654-321", 11},
  };
  ui::setClipboardText("987 654 321");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(xdotool("key ctrl+a BackSpace"), 0);
    ASSERT_TRUE(runUntil([&] { return text(code->getText()).empty(); }));
    for (const std::string& keys : c.keys)
      ASSERT_EQ(xdotool(keys), 0) << keys;
    EXPECT_TRUE(runUntil([&] {
      return text(code->getText()) == c.shown &&
             gtk_editable_get_position(GTK_EDITABLE(field)) == c.caret;
    })) << text(code->getText())
        << " caret " << gtk_editable_get_position(GTK_EDITABLE(field));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), c.shown);
  }

  // Return sends the code the person typed.
  ASSERT_EQ(xdotool("key ctrl+a BackSpace"), 0);
  ASSERT_EQ(xdotool("type --delay 30 123456789"), 0);
  ASSERT_TRUE(runUntil([&] { return start->codeEdit().complete(); }));
  app.heard();
  ASSERT_EQ(xdotool("key Return"), 0);
  std::vector<std::string> heard;
  ASSERT_TRUE(runUntil([&] {
    for (std::string& msg : app.heard())
      heard.push_back(std::move(msg));
    return !heard.empty();
  }));
  EXPECT_EQ(heard, (std::vector<std::string>{std::string(sessionmsg::kCodeEntered) + " \x01" +
                                             shortText("123456789")}));
}

}  // namespace
}  // namespace nbSvr

// The chat area as GTK shows it on a display of the test's own: a conversation with both sides,
// grouped messages, an audit notice, texts in other scripts, a word longer than a line and the
// too-long notice; nothing of it is cut. The screenshot is kept beside the test program for a
// person to look at.

#include "ChatTestApp.h"

#include <chat2/ChatMsg.h>
#include <chat2/ChatMsgs.h>

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/tests/GtkFixture.h>

#include <plat/time.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace chat2 {
namespace {

using ChatOnDisplay = mui::test::DialogOnDisplayTest;

// Under the window manager, typed as a person types.
class ChatTyped : public mui::test::GtkTest {
 protected:
  void SetUp() override {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    english.emplace("en");
    mui::test::GtkTest::SetUp();
  }
  void TearDown() override {
    mui::test::GtkTest::TearDown();
    loop.reset();
    english.reset();
  }
  std::optional<loc::LocaleSetter> english;
};

// A message a person types and sends with Return reaches the server as it was typed, and the
// field is empty again. (The display's keymap has Latin keys only: other scripts are left to the
// wire tests.)
TEST_F(ChatTyped, ATypedMessageGoesWhole) {
  test::App app(&loop->fdManager());
  SUiModuleChat2 module(&app);
  test::Dialog dlg(&module, 420);
  dlg.dialog->show(true);
  mui::MuEdit* edit = module.gui()->edit();
  auto text = [&] {
    plat::String t = edit->getText();
    return std::string(t.c_str() ? t.c_str() : "");
  };
  GtkWidget* outer = mui::test::widgetOf(edit);
  auto* control = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(outer), "mui-control"));
  GtkWidget* field = control ? control : outer;
  // The window manager places the window and gives it the focus once it is shown: the field is
  // where the person sees it only from then on.
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(field));
  ASSERT_TRUE(
      runUntil([&] { return gtk_widget_get_mapped(field) && gtk_window_is_active(window); }));
  app.heard();
  ASSERT_EQ(moveTo(mui::test::screenPoint(field, 10, 8)), 0);
  ASSERT_EQ(xdotool("click 1"), 0);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(field); }));
  const std::string typed = "Hello, can you see my screen? It is the 2nd window.";
  ASSERT_EQ(xdotool("type --delay 20 '" + typed + "'"), 0);
  ASSERT_TRUE(runUntil([&] { return text() == typed; })) << text();
  ASSERT_EQ(xdotool("key Return"), 0);
  // Typing also tells the technician that the person is typing: only the message counts here.
  std::vector<std::string> heard;
  ASSERT_TRUE(runUntil([&] {
    for (const std::string& msg : app.heard())
      if (msg.starts_with(uimsg::kSendMessage + std::string(" "))) heard.push_back(msg);
    return !heard.empty();
  }));
  const std::string len = {0, 0, 0, static_cast<char>(typed.size())};
  EXPECT_EQ(heard, std::vector<std::string>{std::string(uimsg::kSendMessage) + " " + len + typed});
  EXPECT_TRUE(runUntil([&] { return text().empty(); }));
  ui::testing::screenshot("chat2_typed_sent.png");
}

TEST_F(ChatOnDisplay, TheConversationWithGtk) {
  test::App app(&loop->fdManager());
  SUiModuleChat2 module(&app);
  test::Dialog dlg(&module, 420);
  dlg.dialog->show(true);

  const uint64_t t0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));
  const uint64_t s = 10000000;
  app.sendMsg(t0, ChatMsg::Viewer, "Hello, I am connected now. Can you see my cursor?");
  app.sendMsg(t0 + 20 * s, ChatMsg::Viewer, "Take your time.");
  app.sendMsg(t0 + 40 * s, ChatMsg::Local, "Yes! Grüße aus Köln, ça va? 👋 <b>not bold</b>");
  app.sendMsg(t0 + 50 * s, ChatMsg::Audit, "The technician started recording");
  app.sendMsg(t0 + 200 * s, ChatMsg::Viewer, "Olá! 你好 — one more thing & that's it");
  // A word longer than a line wraps inside the panel.
  std::string word;
  for (int i = 0; i < 300; ++i)
    word += static_cast<char>('a' + i % 26);
  app.sendMsg(t0 + 210 * s, ChatMsg::Local, ("https://example.test/" + word).c_str());
  module.gui()->edit()->performAction("settext", std::string(4100, 'x').c_str());
  app.send(uimsg::kPendingChanged, "\x01");
  EXPECT_TRUE(dlg.expanded);

  screenshotWhenSettled(dlg.dialog.get(), "chat2_conversation.png");
  ASSERT_TRUE(drawnWhenSettled(dlg.dialog.get()));
  const std::vector<std::string> faults = mui::test::layoutFaults(dlg.dialog.get());
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// A long run of one side's messages fills several of the panel's texts: on the screen they
// follow one another as the lines of one text do, with no gap where one text ends.
TEST_F(ChatOnDisplay, ALongRunOfMessagesReadsAsOneText) {
  test::App app(&loop->fdManager());
  SUiModuleChat2 module(&app);
  test::Dialog dlg(&module, 420);
  dlg.dialog->show(true);
  const uint64_t t0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));
  for (int i = 0; i < 100; ++i)
    app.sendMsg(t0 + i * 10000, ChatMsg::Viewer,
                ("Line " + std::to_string(i) + " of one long answer").c_str());
  // As the connected dialog holds it: a fixed height, the conversation scrolling inside.
  dlg.main->setChildMode(module.gui()->chatArea(), mui::MuLayout::kFixed, 300);
  dlg.main->relayout();
  dlg.dialog->doLayout();
  ASSERT_TRUE(drawnWhenSettled(dlg.dialog.get()));

  auto* inner =
      dynamic_cast<mui::MuContainer*>(dlg.dialog->findById("chat.history.frame.list.inner"));
  ASSERT_TRUE(inner);
  ASSERT_GE(inner->getChildCount(), 2);
  int boundary = 0;
  for (int i = 1; i < inner->getChildCount(); ++i) {
    GtkAllocation above, below;
    gtk_widget_get_allocation(mui::test::widgetOf(inner->getChild(i - 1)), &above);
    gtk_widget_get_allocation(mui::test::widgetOf(inner->getChild(i)), &below);
    EXPECT_EQ(below.y, above.y + above.height) << "between texts " << i - 1 << " and " << i;
    if (i == 1) boundary = inner->getChild(i)->getPos().y;
  }
  // Where the first text ends, for a person to look at.
  auto* scroll = dynamic_cast<mui::MuScroll*>(dlg.dialog->findById("chat.history"));
  ASSERT_TRUE(scroll);
  scroll->setScrollPos({0, std::max(0, boundary - scroll->getSize().height / 2)});
  ASSERT_TRUE(drawnWhenSettled(dlg.dialog.get()));
  screenshotWhenSettled(dlg.dialog.get(), "chat2_text_boundary.png");
}

}  // namespace
}  // namespace chat2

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
#include <string>
#include <vector>

namespace chat2 {
namespace {

using ChatOnDisplay = mui::test::DialogOnDisplayTest;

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

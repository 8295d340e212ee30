// The chat area as GTK shows it on a display of the test's own: a conversation with both sides,
// grouped messages, an audit notice, texts in other scripts, a word longer than a line and the
// too-long notice; nothing of it is cut. The screenshot is kept beside the test program for a
// person to look at.

#include "ChatTestApp.h"

#include <chat2/ChatMsg.h>

#include <mui/MuControls.h>
#include <mui/tests/GtkFixture.h>

#include <plat/time.h>

#include <gtest/gtest.h>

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
  app.send("chatPendingChanged", "\x01");
  EXPECT_TRUE(dlg.expanded);

  screenshotWhenSettled(dlg.dialog.get(), "chat2_conversation.png");
  ASSERT_TRUE(drawnWhenSettled(dlg.dialog.get()));
  const std::vector<std::string> faults = mui::test::layoutFaults(dlg.dialog.get());
  EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
}  // namespace chat2

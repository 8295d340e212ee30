// The chat's window content and module on the headless toolkit, over a real channel to a
// stand-in server: grouping under headers, escaping, texts in other scripts, the typing and
// too-long notices, sending with Return, and the panel opening for a new message.

#include "ChatTestApp.h"

#include <chat2/Chat2Gui.h>
#include <chat2/ChatMsg.h>
#include <chat2/ChatMsgs.h>
#include <chat2/SUiModuleChat2.h>

#include <mui/MuControls.h>
#include <mui/MuHeadless.h>
#include <mui/MuText.h>
#include <mui/MuiComms.h>

#include <loc/LocaleSetter.h>
#include <plat/Markup.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace chat2 {
namespace {

using test::App;
using test::Dialog;
using Strings = std::vector<std::string>;

constexpr uint64_t kSecond = 10000000;
const uint64_t kT0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size()))
    ++n;
  return n;
}

class ChatGui : public ::testing::Test {
 protected:
  ChatGui() {
    dlg.dialog->show(true);
    app.heard();
  }

  Chat2Gui& gui() { return *module.gui(); }
  std::string markup() { return gui().markup(); }
  // The texts that show the history, oldest first.
  std::vector<mui::MuText*> historyTexts() {
    std::vector<mui::MuText*> all;
    auto* inner =
        dynamic_cast<mui::MuContainer*>(dlg.dialog->findById("chat.history.frame.list.inner"));
    EXPECT_TRUE(inner);
    for (int i = 0; inner && i < inner->getChildCount(); ++i)
      if (auto* text = dynamic_cast<mui::MuText*>(inner->getChild(i))) all.push_back(text);
    return all;
  }
  // The history as the person reads it.
  std::string shownText() {
    std::string shown;
    for (mui::MuText* text : historyTexts()) {
      plat::Markup::Stripper plain(text->markup());
      EXPECT_TRUE(plain.valid());
      shown += plain.c_str();
    }
    return shown;
  }
  std::string status() {
    auto* line = dynamic_cast<mui::MuText*>(dlg.dialog->findById("chat.status"));
    EXPECT_TRUE(line);
    return plat::Markup::Stripper(line ? line->markup() : "").c_str();
  }
  // Typed as by the person, one change event.
  void type(const std::string& text) {
    ASSERT_TRUE(gui().edit()->performAction("settext", text.c_str()));
  }
  bool pressReturn() { return mui::headless::pressKey(dlg.dialog.get(), mui::headless::kReturn); }

  loc::LocaleSetter english{"en"};
  mui::MuiHeadless toolkit;
  App app;
  SUiModuleChat2 module{&app};
  Dialog dlg{&module};
};

TEST_F(ChatGui, TheHistoryIsAskedForAndMessagesBeforeTheWindowAreIgnored) {
  App other(app.ownLoop.get());
  SUiModuleChat2 early(&other);
  other.sendMsg(kT0, ChatMsg::Viewer, "lost");
  other.send(uimsg::kPendingChanged, "\x01");
  EXPECT_EQ(early.gui(), nullptr);
  {
    Dialog d(&early);
    EXPECT_EQ(other.heard(), Strings{uimsg::kReplay});
    EXPECT_EQ(early.gui()->markup(), "");
    EXPECT_FALSE(early.gui()->peerTyping());
    EXPECT_TRUE(early.gui()->sendingEnabled());
  }
  // Detached, the content stays and no element is touched.
  other.sendMsg(kT0, ChatMsg::Viewer, "after");
  EXPECT_NE(early.gui()->markup().find("after"), std::string::npos);
}

TEST_F(ChatGui, MessagesGroupUnderHeadersWithinAMinute) {
  const struct {
    uint64_t time;
    int sender;
    const char* text;
    int technicianHeaders, youHeaders;
  } steps[] = {
      {kT0, ChatMsg::Viewer, "one", 1, 0},
      {kT0 + 60 * kSecond, ChatMsg::Viewer, "exactly a minute later", 1, 0},
      {kT0 + 120 * kSecond + 10000, ChatMsg::Viewer, "a minute and 1 ms later", 2, 0},
      {kT0 + 121 * kSecond, ChatMsg::Local, "my answer", 2, 1},
      {kT0 + 100 * kSecond, ChatMsg::Local, "clock went back", 2, 1},
      {kT0 + 200 * kSecond, ChatMsg::Viewer, "technician again", 3, 1},
  };
  for (const auto& s : steps) {
    app.sendMsg(s.time, s.sender, s.text);
    EXPECT_EQ(int(count(markup(), "Technician")), s.technicianHeaders) << s.text;
    EXPECT_EQ(int(count(markup(), ">You<")), s.youHeaders) << s.text;
  }
  // Headers carry the local time; the desktop's side at the right.
  EXPECT_NE(markup().find("9:30"), std::string::npos);
  EXPECT_NE(markup().find("text-align:right"), std::string::npos);
  const std::string shown = shownText();
  EXPECT_NE(shown.find("exactly a minute later"), std::string::npos);
  EXPECT_NE(shown.find("You"), std::string::npos);

  // Audit notices in a row: one header with the time only, separated by a break.
  const std::string before = markup();
  app.sendMsg(kT0 + 300 * kSecond, ChatMsg::Audit, "Recording started");
  app.sendMsg(kT0 + 310 * kSecond, ChatMsg::Audit, "Recording stopped");
  const std::string audit = markup().substr(before.size());
  EXPECT_EQ(count(audit, "<br/>"), 1u);
  EXPECT_EQ(count(audit, "Technician"), 0u);
  EXPECT_EQ(count(audit, "font-style:italic"), 2u);

  app.send(uimsg::kMsgsCleared);
  EXPECT_EQ(gui().markup(), "");
  EXPECT_EQ(shownText(), "");
  // After a clear the first message has its header again.
  app.sendMsg(kT0, ChatMsg::Viewer, "again");
  EXPECT_EQ(count(markup(), "Technician"), 1u);
}

// A long conversation shows in texts of a few messages each, the newest holding the newest
// message; like the history, the panel keeps the newest messages (and at most a text's worth
// of older ones). The texts join without a gap, and automation reads the first as the whole
// conversation, also once the oldest messages have gone.
TEST_F(ChatGui, ALongConversationKeepsWhatTheHistoryKeeps) {
  dlg.setExpanded(true);
  const int total = static_cast<int>(Chat2History::kMaxMsgs) + 60;
  for (int i = 1; i <= total; ++i) {
    app.writeMsg(kT0 + i * 60 * kSecond, i % 2 ? ChatMsg::Viewer : ChatMsg::Local,
                 ("message " + std::to_string(i) + ".").c_str());
    // Automation reads the whole at every step, before and after the first texts have gone.
    if (i % 97 == 0 || i == total) {
      App::pump();
      const plat::DString state = mui::runAutomationCommand(
          mui::Mui::instance(), "state connected.chat.history.frame.list.inner.text");
      const std::string expected = std::string("label ") + mui::dumpText(markup().c_str()).c_str();
      EXPECT_NE(std::string(state.c_str()).find(expected + "\n"), std::string::npos) << i;
    }
  }
  App::pump();
  const std::vector<mui::MuText*> shown = historyTexts();
  ASSERT_GT(shown.size(), 2u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_LE(strlen(shown[i]->markup()), size_t(Chat2Gui::kBlockBytes));
    EXPECT_EQ(shown[i]->continuation(), i + 1 < shown.size() ? shown[i + 1] : nullptr);
    if (i == 0) continue;
    // One below the other, as the lines of one text.
    EXPECT_GT(shown[i - 1]->getSize().height, 0);
    EXPECT_EQ(shown[i]->getPos().y, shown[i - 1]->getPos().y + shown[i - 1]->getSize().height)
        << "between texts " << i - 1 << " and " << i;
  }
  EXPECT_EQ(dlg.dialog->findById("chat.history.frame.list.inner.text"), shown.front());
  const std::string all = shownText();
  EXPECT_EQ(all, plat::Markup::Stripper(markup().c_str()).c_str());
  EXPECT_NE(std::string(shown.back()->markup()).find("message " + std::to_string(total) + "."),
            std::string::npos);
  EXPECT_EQ(all.find("message 1."), std::string::npos);
  EXPECT_NE(all.find("message " + std::to_string(total - int(Chat2History::kMaxMsgs) + 1) + "."),
            std::string::npos);
  // Both sides keep their alignment inside one text.
  EXPECT_NE(std::string(shown.back()->markup()).find("text-align:right"), std::string::npos);

  // A replay starts again from one empty text.
  app.send(uimsg::kMsgsCleared);
  EXPECT_EQ(historyTexts().size(), 1u);
  EXPECT_EQ(shownText(), "");
}

TEST_F(ChatGui, OutsideTextShowsAsTextInAnyScript) {
  const char* texts[] = {
      "<b>not bold</b> & <a href=\"x\">no link</a>",
      "Grüße, ça va? Olá! 👋🏽 你好 שלום",
      "line one\nline two",
  };
  for (const char* t : texts)
    app.sendMsg(kT0, ChatMsg::Viewer, t);
  app.sendMsg(kT0, ChatMsg::Audit, "<i>audit</i> ✓");
  const std::string shown = shownText();
  for (const char* t : texts)
    EXPECT_NE(shown.find(t), std::string::npos) << t;
  EXPECT_NE(shown.find("<i>audit</i> ✓"), std::string::npos);
  EXPECT_EQ(markup().find("<b>not"), std::string::npos);
  for (mui::MuText* text : historyTexts())
    EXPECT_TRUE(text->links().empty());

  // Invalid UTF-8 from the server is repaired, never breaking the markup.
  app.sendMsg(kT0, ChatMsg::Viewer, "bad \xC3 byte \xFF end");
  EXPECT_NE(shownText().find("end"), std::string::npos);
}

TEST_F(ChatGui, TheTypingAndTooLongNotices) {
  EXPECT_EQ(status(), " ");
  app.send(uimsg::kPendingChanged, "\x01");
  EXPECT_EQ(status(), "The technician is typing...");
  app.send(uimsg::kPendingChanged, std::string(1, '\0'));
  EXPECT_EQ(status(), " ");
  app.send(uimsg::kPendingChanged, "\x01");
  app.sendMsg(kT0, ChatMsg::Audit, "a notice does not end it");
  EXPECT_EQ(status(), "The technician is typing...");
  app.sendMsg(kT0, ChatMsg::Viewer, "the technician's message does");
  EXPECT_EQ(status(), " ");
  app.heard();

  // Counted in bytes: 4095 and a two-byte letter is one too many.
  const std::string tooLong = std::string(kMaxTextLength - 1, 'a') + "é";
  type(tooLong);
  EXPECT_EQ(status(), "Your message is 1 characters too long");
  EXPECT_TRUE(gui().statusShown());
  app.send(uimsg::kPendingChanged, "\x01");
  EXPECT_EQ(status(), "Your message is 1 characters too long, The technician is typing...");
  app.send(uimsg::kPendingChanged, std::string(1, '\0'));
  app.heard();
  EXPECT_TRUE(pressReturn());
  EXPECT_EQ(app.heard(), Strings{}) << "not sent";
  EXPECT_EQ(std::string(gui().edit()->getText().c_str()), tooLong);
  type(std::string(kMaxTextLength, 'a'));
  EXPECT_EQ(status(), " ");
  EXPECT_FALSE(gui().statusShown());
}

TEST_F(ChatGui, TypingAndSending) {
  type("h");
  EXPECT_EQ(app.heard(), Strings{std::string(uimsg::kSendPending) + " \x01"});
  EXPECT_TRUE(gui().typingTimerRunning());
  // The time-out says the typing stopped, though the text is still there.
  gui().timerFired(nullptr);
  EXPECT_EQ(app.heard(), Strings{std::string(uimsg::kSendPending) + " " + '\0'});
  type("");
  EXPECT_EQ(app.heard(), Strings{std::string(uimsg::kSendPending) + " " + '\0'});

  // Blanks only: nothing is sent and the field keeps them.
  type(" \t ");
  app.heard();
  EXPECT_TRUE(pressReturn());
  EXPECT_EQ(app.heard(), Strings{});
  EXPECT_STREQ(gui().edit()->getText().c_str(), " \t ");

  // Sent trimmed; shown only once the server echoes it.
  type("  Grüße 👋\n ");
  app.heard();
  EXPECT_TRUE(pressReturn());
  const std::string body = std::string("\0\0\0\x0c", 4) + "Grüße 👋";
  EXPECT_EQ(app.heard(), Strings{std::string(uimsg::kSendMessage) + " " + body});
  EXPECT_STREQ(gui().edit()->getText().c_str(), "");
  EXPECT_EQ(gui().markup(), "");
  EXPECT_TRUE(dlg.expanded) << "sending opens the panel";
  app.sendMsg(kT0, ChatMsg::Local, "Grüße 👋");
  EXPECT_NE(shownText().find("Grüße 👋"), std::string::npos);

  // After the session nothing more is sent, until the server's desktop starts again.
  module.disableEntry();
  EXPECT_FALSE(gui().edit()->isEnabled());
  gui().edit()->setText("late");
  gui().send();
  EXPECT_EQ(app.heard(), Strings{});
  module.desktopStarted(false);
  gui().send();
  EXPECT_EQ(app.heard(), Strings{});
  module.desktopStarted(true);
  gui().send();
  EXPECT_EQ(app.heard(),
            Strings{std::string(uimsg::kSendMessage) + " " + std::string("\0\0\0\x04late", 8)});
}

TEST_F(ChatGui, ANewMessageOpensTheHiddenPanel) {
  mui::MuElement* area = dlg.dialog->findById("chat");
  ASSERT_TRUE(area);
  EXPECT_FALSE(area->isShown());
  EXPECT_TRUE(dlg.dialog->findById("chatInput")->isShown());
  // An audit notice alone does not.
  app.sendMsg(kT0, ChatMsg::Audit, "notice");
  EXPECT_FALSE(area->isShown());
  EXPECT_EQ(dlg.calls, std::vector<bool>{false});
  app.sendMsg(kT0, ChatMsg::Viewer, "are you there?");
  EXPECT_TRUE(area->isShown());
  EXPECT_EQ(dlg.calls, (std::vector<bool>{false, true}));
  // The panel sits before the reference, the input row after the conversation.
  EXPECT_EQ(dlg.main->getChild(1), area);
  EXPECT_EQ(dlg.main->getChild(2), dlg.dialog->findById("chatInput"));
  EXPECT_EQ(dlg.main->getChild(3), dlg.below);
  dlg.setExpanded(false);
  app.sendMsg(kT0, ChatMsg::Local, "yes");
  EXPECT_TRUE(area->isShown());

  // Closed by the person, the panel stays closed for what was written before, of either side,
  // and opens for what is written after.
  const uint64_t now = static_cast<uint64_t>(plat::getSystemTime());
  dlg.setExpanded(false);
  module.panelClosedByPerson();
  app.sendMsg(now - kSecond, ChatMsg::Viewer, "on its way already");
  app.sendMsg(now - kSecond, ChatMsg::Local, "mine, on its way");
  EXPECT_FALSE(area->isShown());
  app.sendMsg(static_cast<uint64_t>(plat::getSystemTime()) + 1, ChatMsg::Viewer, "new");
  EXPECT_TRUE(area->isShown());
}

}  // namespace
}  // namespace chat2

// The chat in the connected dialog on the headless toolkit, with the chat's module over a real
// channel to a stand-in server: the dialog asks for the history, places the chat area collapsed
// above its status lines, opens it for a new message, sends on Return and switches the input
// off when the session ends; the dialog goes before the chat's module without leaving it
// anything of its own.

#include <nbSvr/SUiModuleNbSvr.h>
#include <nbSvr/UiConnectedDlg.h>

#include <chat2/SUiModuleChat2.h>
#include <chat2/tests/ChatTestApp.h>

#include <mui/MuControls.h>
#include <mui/MuHeadless.h>
#include <mui/MuiComms.h>

#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nbSvr {
namespace {

using Strings = std::vector<std::string>;

TEST(ConnectedChat, TheChatLivesInTheConnectedDialog) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  loc::LocaleSetter english("en");
  mui::MuiHeadless toolkit;
  chat2::test::App app;
  chat2::SUiModuleChat2 chat(&app);
  MuiDlgFactory factory;
  {
    SUiModuleNbSvr module(&app, &chat, &factory);
    app.send("showConnected");
    auto* dlg = static_cast<UiConnectedDlg*>(module.connectedDlg());
    ASSERT_TRUE(dlg);
    mui::MuDialog* d = dlg->getElement();
    EXPECT_EQ(app.heard(), Strings{"replayChatMsgs"});
    mui::MuElement* area = d->findById("chat");
    ASSERT_TRUE(area);
    EXPECT_FALSE(area->isShown());

    const uint64_t now = static_cast<uint64_t>(plat::getSystemTime());
    app.sendMsg(now, chat2::ChatMsg::Viewer, "Hello <there>");
    EXPECT_TRUE(area->isShown()) << "a message opens the chat";
    EXPECT_NE(chat.gui()->markup().find("Hello &lt;there&gt;"), std::string::npos);

    mui::runAutomationCommand(toolkit, "settext connected.chatInput.edit Hi!");
    EXPECT_EQ(app.heard(), Strings{"sendChatPending \x01"});
    EXPECT_TRUE(d->handleKey(mui::MuDialog::kReturn));
    EXPECT_EQ(app.heard(), Strings{"sendChatMessage " + std::string("\0\0\0\x03Hi!", 7)});

    app.send("sessionEnded", std::string("\x0cViewerClosed"));
    EXPECT_FALSE(d->findById("chatInput.edit")->isEnabled());
    EXPECT_TRUE(area->isShown());
  }
  // The dialog is gone; what still arrives changes only the chat's own text.
  app.sendMsg(0, chat2::ChatMsg::Audit, "late");
  EXPECT_NE(chat.gui()->markup().find("late"), std::string::npos);
}

}  // namespace
}  // namespace nbSvr

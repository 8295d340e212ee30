// The user-interface process's end of the session over an in-memory channel. First with dialogs
// that record what they are asked: which dialog exists when, where each message goes, what the
// module sends back, and the questions that no longer have a dialog to ask them. Then with the
// toolkit's dialogs on the headless back-end, driven by the keyboard and the automation
// commands as a person and a test program would: the code entry, the pages, the technician's
// details, closing, and the connected dialog's lines.

#include <nbSvr/SUiModuleNbSvr.h>

#include <screenrecorder/RecordMsgs.h>

#include <fops/FopsMsgs.h>
#include <nbSvr/SessionMsgs.h>
#include <nbSvr/UiConnectedDlg.h>
#include <nbSvr/UiStartDlg.h>

#include <nbFops/SUiModuleFops.h>

#include <chat2/SUiModuleChat2.h>
#include <chat2/tests/ChatTestApp.h>

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuHeadless.h>
#include <mui/MuMessageBox.h>
#include <mui/MuText.h>
#include <mui/MuiComms.h>
#include <mui/tests/GtkFixture.h>
#include <ui/Fonts.h>

#include <io/testing/MemIo.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <plat/time.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nbSvr {
namespace {

using score::test::shortText;

std::vector<std::string>& calls() {
  static std::vector<std::string> log;
  return log;
}

template <typename Base>
struct FakeDlg : Base {
  explicit FakeDlg(std::string kind) : kind(std::move(kind)) {
    calls().push_back(this->kind + " made");
  }
  ~FakeDlg() override { calls().push_back(kind + " gone"); }
  void showMsg(const plat::Exception& e, bool isError, bool canRetry,
               const TechnicianDetails& d) override {
    calls().push_back(kind + " showMsg " + e.str() + "|" + e.typeName() + "|" +
                      std::to_string(isError) + std::to_string(canRetry) + "|" + d.name + "|" +
                      d.email + "|" + d.team);
  }
  void sessionEnded(const char* reason) override {
    calls().push_back(kind + " sessionEnded " + reason);
  }
  void showAndActivate() override { calls().push_back(kind + " front"); }
  std::string kind;
};

struct StartDlg : FakeDlg<UiStartView> {
  StartDlg() : FakeDlg("start") {}
  void showCodePage() override { calls().push_back("start code"); }
  void showConfirmPage() override { calls().push_back("start confirm"); }
};

struct ConnectedDlg : FakeDlg<UiConnectedView> {
  ConnectedDlg() : FakeDlg("connected") {}
  void modeChanged() override {
    calls().push_back("connected mode " + std::to_string(score::mode()));
  }
  void showRecordStop(bool show) override {
    calls().push_back(std::string("connected recordStop ") + (show ? "1" : "0"));
  }
  void showFileTransfer(bool show) override {
    calls().push_back(std::string("connected fileTransfer ") + (show ? "1" : "0"));
  }
};

struct Factory : UiDlgFactory {
  std::unique_ptr<UiStartView> makeStartDlg(SUiModuleNbSvr*, sui::SUiModule*) override {
    return std::make_unique<StartDlg>();
  }
  std::unique_ptr<UiConnectedView> makeConnectedDlg(SUiModuleNbSvr*,
                                                    chat2::SUiModuleChat2*) override {
    return std::make_unique<ConnectedDlg>();
  }
};

// The application with its channel to an in-memory server, which records what it is sent; on a
// loop of its own unless the thread has one (the display's).
struct App : sui::SUiModuleMgr {
  explicit App(io::FdManager* threadLoop = nullptr)
      : ownLoop(threadLoop ? nullptr : std::make_unique<io::FdManager>()),
        drain{threadLoop ? *threadLoop : *ownLoop} {
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
    server.accept(pair.a);
    channel.accept(pair.b);
    server.addReader(nullptr, &got);
  }
  io::MsgIpc* serverChannel() override { return &channel; }
  sui::ServerComms* serverComms() override { return nullptr; }
  void send(const char* name, const std::string& body = {}) {
    rdr::FramedOutStream& os = server.writeMsg(name);
    os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
    svr::testing::Viewer::pump();
  }
  struct : io::MsgIpc::Reader {
    bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
      std::string bytes;
      while (!body.atEnd())
        bytes.push_back(static_cast<char>(body.readU8()));
      msgs.push_back(std::string(name) + (bytes.empty() ? "" : " ") + bytes);
      return true;
    }
    std::vector<std::string> msgs;
  } got;

  std::unique_ptr<io::FdManager> ownLoop;
  score::test::LoopDrain drain;
  io::MsgIpc server{nullptr, "Ui", false, false};
  io::MsgIpc channel{nullptr, "server", false, false};
};

class UiModuleTest : public ::testing::Test {
 protected:
  UiModuleTest() { calls().clear(); }
  ~UiModuleTest() override { score::setMode(score::kModeUser); }
  std::vector<std::string> take() { return std::exchange(calls(), {}); }

  App app;
  Factory factory;
  SUiModuleNbSvr module{&app, nullptr, &factory};
};

std::string showMsgBody(const char* text, const char* code, int isError, int canRetry) {
  return shortText(text) + shortText(code) + char(isError) + char(canRetry) + shortText("Ann") +
         shortText("ann@x.test") + shortText("Team");
}

TEST_F(UiModuleTest, TheStartDialogUntilAcceptedThenTheConnectedOne) {
  // "setMode" alone makes no dialog; "fg" makes the start dialog (shown by its maker), and
  // brings it forward once it is there.
  app.send(sessionmsg::kSetMode, std::string(1, '\0'));
  EXPECT_TRUE(take().empty());
  app.send(sessionmsg::kFg);
  app.send(sessionmsg::kFg);
  EXPECT_EQ(take(), (std::vector<std::string>{"start made", "start front"}));

  app.send(sessionmsg::kPromptCode);
  app.send(sessionmsg::kShowMsg, showMsgBody("Incorrect session code entered.", "", 1, 1));
  app.send(sessionmsg::kConfirmConnect);
  // Nothing for the connected dialog while it does not exist.
  app.send(sessionmsg::kRecordState, std::string(1, '\1'));
  app.send(fops::kFopsNotification, std::string(1, '\1') + std::string("\0\0\0\0", 4));
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "start code",
                        "start showMsg Incorrect session code entered.||11|Ann|ann@x.test|Team",
                        "start confirm"}));

  app.send(sessionmsg::kShowConnected);
  EXPECT_EQ(take(), (std::vector<std::string>{"start gone", "connected made"}));
  app.send(sessionmsg::kShowConnected);
  EXPECT_TRUE(take().empty());
  app.send(sessionmsg::kSetMode, std::string(1, '\1'));
  app.send(sessionmsg::kRecordState, std::string(1, '\1'));
  app.send(fops::kFopsNotification, std::string(1, '\0') + std::string("\0\0\0\0", 4));
  app.send(sessionmsg::kShowMsg, showMsgBody("Reconnecting...", "EndOfStream", 0, 0));
  // The questions of the start dialog have no place any more: logged and left.
  app.send(sessionmsg::kConfirmConnect);
  app.send(sessionmsg::kPromptCode);
  app.send(sessionmsg::kSessionEnded, shortText(""));
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "connected mode 1", "connected recordStop 1", "connected fileTransfer 0",
                        "connected showMsg Reconnecting...|EndOfStream|00|Ann|ann@x.test|Team",
                        "connected sessionEnded "}));
}

TEST_F(UiModuleTest, TheUsersActionsGoToTheServer) {
  module.sendCodeEntered(true, "123456789");
  module.sendCodeEntered(false, nullptr);
  module.sendAcceptConnect();
  module.sendRetryClicked();
  module.sendStopClicked();
  module.sendRecordStop();
  svr::testing::Viewer::pump();
  EXPECT_EQ(app.got.msgs,
            (std::vector<std::string>{
                std::string(sessionmsg::kCodeEntered) + " \x01" + shortText("123456789"),
                std::string(sessionmsg::kCodeEntered) + " " + '\0', sessionmsg::kAcceptConnect,
                sessionmsg::kRetryClicked, sessionmsg::kStopClicked, screenrecorder::ipc::kStop}));
}

// --- the technician's e-mail ----------------------------------------------------------------

TEST(EmailMarkup, EscapedAndBrokenIntoPiecesOfWholeCharacters) {
  loc::LocaleSetter english("en");
  const std::string local38(38, 'a');
  std::string accents;  // 36 times "é"
  for (int i = 0; i < 36; ++i)
    accents += "\xc3\xa9";
  struct Case {
    std::string email;
    std::string markup;
  } cases[] = {
      {"", "<b>Unknown</b>"},
      {"ann@x.test", "<b>ann@x.test</b>"},
      {std::string(29, 'a') + "@b.cd", "<b>" + std::string(29, 'a') + "@b.cd</b>"},  // 34
      {std::string(30, 'a') + "@b.cd", "<b>" + std::string(30, 'a') + "<br/>@b.cd</b>"},
      {local38 + "@example.test", "<b>" + local38.substr(0, 35) + "<br/>aaa<br/>@example.test</b>"},
      // Without "@" all of it is the part before.
      {local38, "<b>" + local38.substr(0, 35) + "<br/>aaa</b>"},
      {accents + "@x", "<b>" + accents.substr(0, 70) + "<br/>\xc3\xa9<br/>@x</b>"},
      {"<i>a</i>&@x", "<b>&lt;i&gt;a&lt;/i&gt;&amp;@x</b>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(emailMarkup(c.email.c_str()).c_str()), c.markup) << c.email;
}

// --- the dialogs on the headless toolkit ------------------------------------------------------

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  ~DialogTest() override { score::setMode(score::kModeUser); }

  UiStartDlg* start() { return static_cast<UiStartDlg*>(module.startDlg()); }
  UiConnectedDlg* connected() { return static_cast<UiConnectedDlg*>(module.connectedDlg()); }
  template <typename T = mui::MuElement>
  T* element(mui::MuDialog* dialog, const char* path) {
    T* e = dynamic_cast<T*>(dialog->findById(path));
    EXPECT_TRUE(e) << path;
    return e;
  }
  std::string markup(mui::MuDialog* dialog, const char* path) {
    return element<mui::MuText>(dialog, path)->markup();
  }
  // The reply's body of an automation command (without the terminating empty line).
  std::string automation(const char* line) {
    std::string reply = mui::runAutomationCommand(toolkit, line).c_str();
    if (!reply.empty()) reply.pop_back();
    return reply;
  }
  std::vector<std::string> sent() {
    svr::testing::Viewer::pump();
    return std::exchange(app.got.msgs, {});
  }

  loc::LocaleSetter english{"en"};
  mui::MuiHeadless toolkit;
  App app;
  MuiDlgFactory factory;
  SUiModuleNbSvr module{&app, nullptr, &factory};
};

TEST_F(DialogTest, TheCodeIsTypedOrPastedAndSentWithConnect) {
  app.send(sessionmsg::kPromptCode);
  mui::MuDialog* dlg = start()->getElement();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(start()->page(), UiStartDlg::kCode);
  auto* connect = element<mui::MuButton>(dlg, "connect");
  EXPECT_TRUE(connect->isShown());
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_FALSE(element(dlg, "confirm")->isShown());
  EXPECT_FALSE(element(dlg, "retry")->isShown());
  EXPECT_EQ(markup(dlg, "progress"), loc::tr("nbSvr_enter_code"));

  // Typed: the field has the focus, and Return presses "connect" only once the code is whole.
  mui::headless::typeText(dlg, "12345678");
  EXPECT_EQ(std::string(start()->codeEdit().edit()->getText().c_str()), "123-456-78");
  EXPECT_FALSE(connect->isEnabled());
  mui::headless::pressKey(dlg, mui::headless::kReturn);
  EXPECT_TRUE(sent().empty());
  mui::headless::typeText(dlg, "9");
  EXPECT_TRUE(connect->isEnabled());
  EXPECT_EQ(std::string(start()->codeEdit().code()), "123456789");
  mui::headless::pressKey(dlg, mui::headless::kReturn);
  EXPECT_EQ(sent(), (std::vector<std::string>{std::string(sessionmsg::kCodeEntered) + " \x01" +
                                              shortText("123456789")}));

  // Pasted through the automation channel, in the forms people copy.
  for (const char* pasted : {"987 654 321", "987-654-321"}) {
    EXPECT_EQ(automation((std::string("settext UiStartDlg.code ") + pasted).c_str()), "1\n");
    EXPECT_EQ(std::string(start()->codeEdit().edit()->getText().c_str()), "987-654-321");
    EXPECT_EQ(automation("click UiStartDlg.connect"), "1\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{std::string(sessionmsg::kCodeEntered) + " \x01" +
                                                shortText("987654321")}));
  }
  // One digit less and "connect" is off again.
  EXPECT_EQ(automation("settext UiStartDlg.code 987-654-32"), "1\n");
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_EQ(automation("click UiStartDlg.connect"), "0\n");
  EXPECT_TRUE(sent().empty());
}

// Corrected, typed over and pasted with the keyboard: the caret stays after what was typed
// whatever the separators do (the same keys on a display: DialogsOnDesktop_test). The caret is
// placed by code where a person would move it with the arrow keys.
TEST_F(DialogTest, TheCodeCorrectedWithTheKeyboard) {
  using namespace mui::headless;
  app.send(sessionmsg::kPromptCode);
  mui::MuDialog* dlg = start()->getElement();
  mui::MuEdit* code = start()->codeEdit().edit();
  toolkit.setClipboard("987 654 321");
  const struct Case {
    const char* what;
    std::function<void()> keys;
    const char* shown;
    int caret;
  } cases[] = {
      {"the 6 taken back and a 0 typed in its place",
       [&] {
         typeText(dlg, "123456789");
         code->setSelection(7, 0);
         pressKey(dlg, kBackSpace);
         typeText(dlg, "0");
       },
       "123-450-789", 7},
      {"Backspace after a separator takes the digit before it",
       [&] {
         typeText(dlg, "1234");
         code->setSelection(4, 0);
         pressKey(dlg, kBackSpace);
         typeText(dlg, "9");
       },
       "129-4", 3},
      {"Backspace leaves no separator at the end, and each press takes a digit",
       [&] {
         typeText(dlg, "1234");
         pressKey(dlg, kBackSpace);
         pressKey(dlg, kBackSpace);
         typeText(dlg, "3456789");
       },
       "123-456-789", 11},
      {"Delete before a separator takes the digit after it",
       [&] {
         typeText(dlg, "123456");
         code->setSelection(3, 0);
         pressKey(dlg, kDelete);
         typeText(dlg, "0");
       },
       "123-056", 5},
      {"a selection across a separator typed over",
       [&] {
         typeText(dlg, "123456789");
         code->setSelection(2, 3);
         typeText(dlg, "0");
       },
       "120-567-89", 3},
      {"the last three typed over",
       [&] {
         typeText(dlg, "123456789");
         code->setSelection(8, 3);
         typeText(dlg, "0");
       },
       "123-456-0", 9},
      {"pasted", [&] { pressKey(dlg, kControl | 'v'); }, "987-654-321", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pressKey(dlg, kControl | 'a');
    pressKey(dlg, kBackSpace);
    ASSERT_EQ(std::string(code->getText().c_str()), "");
    c.keys();
    EXPECT_EQ(std::string(code->getText().c_str()), c.shown);
    int length = -1;
    EXPECT_EQ(code->getSelection(&length), c.caret);
    EXPECT_EQ(length, 0);
  }
  EXPECT_TRUE(start()->codeEdit().complete());
  EXPECT_EQ(std::string(start()->codeEdit().code()), "987654321");
}

// The status picture at its own size, and the code field centred at the width it is given.
TEST_F(DialogTest, ThePictureAtItsOwnSizeAndTheCodeFieldCentred) {
  app.send(sessionmsg::kPromptCode);
  mui::MuDialog* dlg = start()->getElement();
  auto* picture = element<mui::MuImage>(dlg, "progressImg");
  const mui::Size own = picture->getImageSize();
  EXPECT_GT(own.width, 0);
  EXPECT_GT(own.height, 0);
  EXPECT_EQ(picture->getSize().height, own.height);

  mui::MuElement* code = element(dlg, "code");
  int left = 0;
  for (mui::MuElement* e = code; e && e != dlg; e = e->parent())
    left += e->getPos().x;
  EXPECT_EQ(code->getSize().width, ui::scaleTextByPpmm(200));
  EXPECT_LE(std::abs(2 * left + code->getSize().width - dlg->getSize().width), 2);
}

TEST_F(DialogTest, StatusErrorsAndTheTechniciansDetailsShowEscaped) {
  app.send(sessionmsg::kShowMsg, shortText("Checking <online> services...") + shortText("") + '\0' +
                                     '\0' + shortText("<b>Eve</b>") + shortText("") +
                                     shortText("Help & Co"));
  mui::MuDialog* dlg = start()->getElement();
  EXPECT_EQ(start()->page(), UiStartDlg::kProgress);
  EXPECT_EQ(markup(dlg, "progress"), "Checking &lt;online&gt; services...");
  EXPECT_FALSE(element(dlg, "errorCode")->isShown());
  EXPECT_FALSE(element(dlg, "code")->isEnabled());
  EXPECT_EQ(dlg->button(0), nullptr);

  app.send(sessionmsg::kShowMsg, shortText("Incorrect session code entered.") +
                                     shortText("HttpNotFound") + '\1' + '\1' + shortText("") +
                                     shortText("") + shortText(""));
  EXPECT_EQ(start()->page(), UiStartDlg::kError);
  EXPECT_NE(markup(dlg, "progress").find("red"), std::string::npos);
  EXPECT_TRUE(element(dlg, "errorCode")->isShown());
  EXPECT_NE(markup(dlg, "errorCode").find("[HttpNotFound]"), std::string::npos);
  EXPECT_FALSE(element(dlg, "code")->isShown());
  EXPECT_TRUE(element(dlg, "retry")->isShown());
  EXPECT_EQ(dlg->button(0), element(dlg, "retry"));
  mui::headless::pressKey(dlg, mui::headless::kReturn);
  EXPECT_EQ(sent(), (std::vector<std::string>{sessionmsg::kRetryClicked}));

  // The confirmation names the technician from the last status; Confirm acts only there.
  app.send(sessionmsg::kShowMsg, shortText("Connecting...") + shortText("") + '\0' + '\0' +
                                     shortText("<b>Eve</b>") + shortText("eve@x.test") +
                                     shortText("Help & Co"));
  automation("click UiStartDlg.confirm");
  EXPECT_TRUE(sent().empty());
  app.send(sessionmsg::kConfirmConnect);
  EXPECT_EQ(start()->page(), UiStartDlg::kConfirm);
  EXPECT_TRUE(element(dlg, "confirm")->isShown());
  EXPECT_FALSE(element(dlg, "connect")->isShown());
  EXPECT_FALSE(element(dlg, "progressImg")->isShown());
  const std::string all = [&] {
    std::string text;
    std::function<void(mui::MuElement*)> walk = [&](mui::MuElement* e) {
      if (auto* t = dynamic_cast<mui::MuText*>(e)) text += std::string(t->markup()) + "\n";
      if (auto* c = dynamic_cast<mui::MuContainer*>(e))
        for (int i = 0; i < c->getChildCount(); ++i)
          walk(c->getChild(i));
    };
    walk(dlg);
    return text;
  }();
  EXPECT_NE(all.find("<b>&lt;b&gt;Eve&lt;/b&gt;</b>"), std::string::npos) << all;
  EXPECT_NE(all.find("<b>Help &amp; Co</b>"), std::string::npos) << all;
  EXPECT_NE(all.find("<b>eve@x.test</b>"), std::string::npos) << all;
  EXPECT_EQ(automation("click UiStartDlg.confirm"), "1\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{sessionmsg::kAcceptConnect}));
}

TEST_F(DialogTest, TheStartDialogStaysOpenAndTheServerDecides) {
  app.send(sessionmsg::kSessionEnded, shortText(""));
  mui::MuDialog* dlg = start()->getElement();
  EXPECT_EQ(start()->page(), UiStartDlg::kError);
  EXPECT_EQ(markup(dlg, "progress").find(loc::tr("nbSvr_nbsvr_ended")) != std::string::npos, true);
  EXPECT_FALSE(element(dlg, "errorCode")->isShown());
  EXPECT_EQ(std::string(element(dlg, "cancel")->label()), "Close");
  EXPECT_EQ(automation("click UiStartDlg.cancel"), "1\n");
  // The window's close button and Escape both ask the server; the window stays.
  EXPECT_EQ(automation("close UiStartDlg"), "0\n");
  mui::headless::pressKey(dlg, mui::headless::kEscape);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(sent(), (std::vector<std::string>{sessionmsg::kStopClicked, sessionmsg::kStopClicked,
                                              sessionmsg::kStopClicked}));

  app.send(sessionmsg::kSessionEnded, shortText("NetworkDown"));
  EXPECT_TRUE(element(dlg, "errorCode")->isShown());
  EXPECT_NE(markup(dlg, "errorCode").find("[NetworkDown]"), std::string::npos);
}

TEST_F(DialogTest, TheConnectedDialogsLinesAndItsQuestionBeforeClosing) {
  app.send(sessionmsg::kPromptCode);
  app.send(sessionmsg::kShowConnected);
  ASSERT_TRUE(connected());
  EXPECT_FALSE(start());
  mui::MuDialog* dlg = connected()->getElement();
  EXPECT_TRUE(dlg->isVisible());
  // User mode: no elevated-access line; service mode shows it with its separator.
  EXPECT_FALSE(element(dlg, "nb_elevate")->isShown());
  app.send(sessionmsg::kSetMode, std::string(1, '\1'));
  EXPECT_TRUE(element(dlg, "nb_elevate")->isShown());
  app.send(fops::kFopsNotification, std::string(1, '\1') + std::string("\0\0\0\0", 4));
  EXPECT_TRUE(element(dlg, "nb_file_transfer")->isShown());
  app.send(fops::kFopsNotification, std::string(1, '\0') + std::string("\0\0\0\0", 4));
  EXPECT_FALSE(element(dlg, "nb_file_transfer")->isShown());
  connected()->setTransferText("Sending <a.txt>");
  EXPECT_EQ(markup(dlg, "nb_file_transfer.text"), "Sending &lt;a.txt&gt;");
  EXPECT_TRUE(element(dlg, "nb_file_transfer")->isShown());
  connected()->setTransferText(nullptr);
  EXPECT_FALSE(element(dlg, "nb_file_transfer")->isShown());

  app.send(sessionmsg::kRecordState, std::string(1, '\1'));
  EXPECT_TRUE(element(dlg, "stopRecordBtn")->isShown());
  EXPECT_EQ(automation("click connected.stopRecordBtn"), "1\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{screenrecorder::ipc::kStop}));

  app.send(sessionmsg::kShowMsg, shortText("Session in <progress>") + shortText("X") + '\0' + '\0' +
                                     shortText("") + shortText("") + shortText(""));
  EXPECT_EQ(markup(dlg, "msg"), "Session in &lt;progress&gt;");

  // Closing while the session runs asks, and only "yes" ends it.
  EXPECT_EQ(automation("close connected"), "0\n");
  ASSERT_TRUE(connected()->confirmClose());
  EXPECT_TRUE(connected()->confirmClose()->dialog()->isVisible());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(automation("click messagebox.main.buttons.no"), "1\n");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(automation("close connected"), "0\n");
  EXPECT_EQ(automation("click messagebox.main.buttons.yes"), "1\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{sessionmsg::kStopClicked}));

  // After the end: no lines, "Close", and closing needs no question.
  app.send(sessionmsg::kSessionEnded, shortText("ViewerClosed"));
  EXPECT_FALSE(element(dlg, "nb_elevate")->isShown());
  EXPECT_EQ(std::string(element(dlg, "stopBtn")->label()), "Close");
  app.send(sessionmsg::kSetMode, std::string(1, '\1'));
  EXPECT_FALSE(element(dlg, "nb_elevate")->isShown());
  EXPECT_EQ(automation("close connected"), "1\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{sessionmsg::kStopClicked}));
  EXPECT_FALSE(connected()->confirmClose());
}

// The file-transfer line hears a file-operations session and the transfers' own status; the
// status wins while it is set, and the session's text comes back when it is cleared.
TEST_F(DialogTest, TheTransferStatusWinsOverTheSessionWhileItIsSet) {
  nbFops::SUiModuleFops fops(&app);
  app.send(sessionmsg::kPromptCode);
  app.send(sessionmsg::kShowConnected);
  ASSERT_TRUE(connected());
  EXPECT_EQ(fops.fopsCallback(), connected());
  mui::MuDialog* dlg = connected()->getElement();
  const struct Step {
    std::function<void()> act;
    const char* text;  // null: the line is hidden
  } steps[] = {
      {[&] { app.send(fops::kFopsNotification, std::string(1, '\1') + std::string(4, '\0')); },
       "File transfer active"},
      {[&] { fops.transferStarted(true); }, "Transferring files"},
      {[&] { app.send(fops::kFopsNotification, std::string(5, '\0')); }, "Transferring files"},
      {[&] { fops.allSucceeded(); }, "File transfer succeeded"},
      {[&] { fops.timerFired(nullptr); }, nullptr},
      {[&] { app.send(fops::kFopsNotification, std::string(1, '\1') + std::string(4, '\0')); },
       "File transfer active"},
      {[&] { fops.finishedWithFailures(false); }, "File transfer failed"},
      {[&] { fops.timerFired(nullptr); }, "File transfer active"},
      {[&] { app.send(fops::kFopsNotification, std::string(5, '\0')); }, nullptr},
  };
  int n = 0;
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(element(dlg, "nb_file_transfer")->isShown(), step.text != nullptr) << n;
    if (step.text) {
      EXPECT_EQ(markup(dlg, "nb_file_transfer.text"), step.text) << n;
    }
    ++n;
  }
  // After the end the line stays hidden whatever is reported.
  app.send(sessionmsg::kSessionEnded, shortText(""));
  fops.transferStarted(true);
  EXPECT_FALSE(element(dlg, "nb_file_transfer")->isShown());
}

using mui::test::widgetOf;
using DialogsOnDisplay = mui::test::DialogOnDisplayTest;

// Where the bottom edge of an element's widget lies in another widget's pixels.
int bottomIn(mui::MuElement* element, GtkWidget* other) {
  GtkWidget* widget = widgetOf(element);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, other, 0, gtk_widget_get_allocated_height(widget), &x,
                                   &y);
  return y;
}

// Both dialogs as GTK shows them on a display of the test's own; the screenshots are kept beside
// the test program for a person to look at.
TEST_F(DialogsOnDisplay, ShowTheirPagesWithGtk) {
  App app(&loop->fdManager());
  MuiDlgFactory factory;
  nbFops::SUiModuleFops fops(&app);
  SUiModuleNbSvr module(&app, nullptr, &factory);

  app.send(sessionmsg::kPromptCode);
  auto* start = static_cast<UiStartDlg*>(module.startDlg());
  ASSERT_TRUE(start);
  mui::runAutomationCommand(*toolkit, "settext UiStartDlg.code 123 456 789");
  EXPECT_TRUE(start->getElement()->findById("connect")->isEnabled());
  screenshotWhenSettled(start->getElement(), "nbSvr_start_code.png");
  // The picture shows at its own size, and the code field, as wide as it was given, sits in the
  // dialog's middle.
  GtkWidget* startWindow = widgetOf(start->getElement());
  auto* picture = dynamic_cast<mui::MuImage*>(start->getElement()->findById("progressImg"));
  ASSERT_TRUE(picture);
  EXPECT_GT(picture->getImageSize().height, 0);
  EXPECT_EQ(gtk_widget_get_allocated_height(widgetOf(picture)), picture->getImageSize().height);
  GtkWidget* code = widgetOf(start->getElement()->findById("code"));
  int left = 0, top = 0;
  gtk_widget_translate_coordinates(code, startWindow, 0, 0, &left, &top);
  EXPECT_EQ(gtk_widget_get_allocated_width(code), ui::scaleTextByPpmm(200));
  EXPECT_LE(std::abs(2 * left + gtk_widget_get_allocated_width(code) -
                     gtk_widget_get_allocated_width(startWindow)),
            2);

  app.send(sessionmsg::kShowMsg,
           shortText("Connecting...") + shortText("") + '\0' + '\0' + shortText("Ann Example") +
               shortText(std::string(38, 'a') + "@x.test") + shortText("Support & Co"));
  app.send(sessionmsg::kConfirmConnect);
  screenshotWhenSettled(start->getElement(), "nbSvr_start_confirm.png");

  app.send(sessionmsg::kSetMode, std::string(1, '\1'));
  app.send(sessionmsg::kShowConnected);
  ASSERT_TRUE(module.connectedDlg());
  app.send(sessionmsg::kShowMsg, shortText("Session in progress...") + shortText("") + '\0' + '\0' +
                                     shortText("") + shortText("") + shortText(""));
  app.send(fops::kFopsNotification, std::string(1, '\1') + std::string("\0\0\0\0", 4));
  mui::MuDialog* connected = static_cast<UiConnectedDlg*>(module.connectedDlg())->getElement();
  screenshotWhenSettled(connected, "nbSvr_connected.png");
  // The chat's expander is its arrow alone, without a button's frame or least size.
  mui::MuElement* arrow = connected->findById("arrowBtn");
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->getSize(), (mui::Size{ui::scaleByPpmm(20), ui::scaleByPpmm(20)}));
  // A file arrives: the transfers' status takes the line.
  fops.callbacks().shareStarted(1, {}, {plat::String("report.pdf")});
  screenshotWhenSettled(connected, "nbSvr_connected_transfer.png");
  // Grown for the line after it showed, the window keeps the margin under the last line.
  GtkWidget* window = widgetOf(connected);
  EXPECT_EQ(gtk_widget_get_allocated_height(window), connected->fittedHeight());
  EXPECT_LE(bottomIn(connected->findById("nb_file_transfer"), window) + connected->margin,
            gtk_widget_get_allocated_height(window));
  score::setMode(score::kModeUser);
}

// A long conversation scrolls inside the connected dialog, which keeps its size on the screen,
// and each new message is scrolled into view.
TEST_F(DialogsOnDisplay, LongChatScrollsToTheNewestMessage) {
  chat2::test::App app(&loop->fdManager());
  chat2::SUiModuleChat2 chat(&app);
  MuiDlgFactory factory;
  SUiModuleNbSvr module(&app, &chat, &factory);
  app.send(sessionmsg::kShowConnected);
  ASSERT_TRUE(module.connectedDlg());
  mui::MuDialog* dialog = static_cast<UiConnectedDlg*>(module.connectedDlg())->getElement();
  auto* scroll = dynamic_cast<mui::MuScroll*>(dialog->findById("chat.history"));
  ASSERT_TRUE(scroll);

  const uint64_t t0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));
  const uint64_t minute = 600000000;
  app.sendMsg(t0, chat2::ChatMsg::Viewer, "Hello, can you see my cursor?");
  screenshotWhenSettled(dialog, "nbSvr_connected_chat_first.png");
  const int height = dialog->getSize().height;
  for (int i = 1; i <= 24; ++i)
    app.sendMsg(t0 + i * minute, i % 2 ? chat2::ChatMsg::Local : chat2::ChatMsg::Viewer,
                ("Message " + std::to_string(i)).c_str());
  screenshotWhenSettled(dialog, "nbSvr_connected_chat_long.png");

  GtkWidget* window = widgetOf(dialog);
  EXPECT_EQ(dialog->getSize().height, height);
  EXPECT_EQ(gtk_widget_get_allocated_height(window), height);
  // The history's end is the scroll area's visible bottom, its bar at the end.
  GtkWidget* area = widgetOf(scroll);
  mui::MuElement* content = scroll->getChild(0);
  const int view = gtk_widget_get_allocated_height(area) - 2;
  ASSERT_GT(content->getSize().height, view);
  EXPECT_EQ(scroll->getScrollPos().y, content->getSize().height - view);
  EXPECT_EQ(bottomIn(content, area), view + 1);
}

}  // namespace
}  // namespace nbSvr

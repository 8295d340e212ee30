// The user-interface process's end of the session over an in-memory channel, with dialogs that
// record what they are asked: which dialog exists when, where each message goes, what the
// module sends back, and the questions that no longer have a dialog to ask them.

#include <nbSvr/SUiModuleNbSvr.h>

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>

#include <io/testing/MemIo.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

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

struct StartDlg : FakeDlg<UiStartDlg> {
  StartDlg() : FakeDlg("start") {}
  void showCodePage() override { calls().push_back("start code"); }
  void showConfirmPage() override { calls().push_back("start confirm"); }
};

struct ConnectedDlg : FakeDlg<UiConnectedDlg> {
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
  std::unique_ptr<UiStartDlg> makeStartDlg(SUiModuleNbSvr*, sui::SUiModule*) override {
    return std::make_unique<StartDlg>();
  }
  std::unique_ptr<UiConnectedDlg> makeConnectedDlg(SUiModuleNbSvr*,
                                                   chat2::SUiModuleChat2*) override {
    return std::make_unique<ConnectedDlg>();
  }
};

// The application with its channel to an in-memory server, which records what it is sent.
struct App : sui::SUiModuleMgr {
  App() {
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

  io::FdManager loop;
  score::test::LoopDrain drain{loop};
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
  app.send("setMode", std::string(1, '\0'));
  EXPECT_TRUE(take().empty());
  app.send("fg");
  app.send("fg");
  EXPECT_EQ(take(), (std::vector<std::string>{"start made", "start front"}));

  app.send("promptCode");
  app.send("showMsg", showMsgBody("Incorrect session code entered.", "", 1, 1));
  app.send("confirmConnect");
  // Nothing for the connected dialog while it does not exist.
  app.send("recordState", std::string(1, '\1'));
  app.send("fopsNotification", std::string(1, '\1') + std::string("\0\0\0\0", 4));
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "start code",
                        "start showMsg Incorrect session code entered.||11|Ann|ann@x.test|Team",
                        "start confirm"}));

  app.send("showConnected");
  EXPECT_EQ(take(), (std::vector<std::string>{"start gone", "connected made"}));
  app.send("showConnected");
  EXPECT_TRUE(take().empty());
  app.send("setMode", std::string(1, '\1'));
  app.send("recordState", std::string(1, '\1'));
  app.send("fopsNotification", std::string(1, '\0') + std::string("\0\0\0\0", 4));
  app.send("showMsg", showMsgBody("Reconnecting...", "EndOfStream", 0, 0));
  // The questions of the start dialog have no place any more: logged and left.
  app.send("confirmConnect");
  app.send("promptCode");
  app.send("sessionEnded", shortText(""));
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
            (std::vector<std::string>{"codeEntered \x01" + shortText("123456789"),
                                      std::string("codeEntered ") + '\0', "acceptConnect",
                                      "retryClicked", "stopClicked", "recordStop"}));
}

}  // namespace
}  // namespace nbSvr

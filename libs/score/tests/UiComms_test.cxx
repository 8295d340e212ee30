// The user-interface link: what the core sends when the user interface starts, what each of
// its requests does, and the exact bytes of "updateFeatures" and "StatusDb%s" as an
// independent Python reader decodes them from a Unix socket.

#include <score/Mode.h>
#include <score/UiMsgs.h>
#include <score/tests/CoreFixture.h>

#include <io/FdManager.h>
#include <os/HandleIo.h>
#include <plat/tests/Golden.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>

#include <gmock/gmock.h>

#include <sys/socket.h>

namespace score::test {
namespace {

using ::testing::ElementsAre;

// On while switched on only when its condition holds.
class GatedFeature : public RecordingFeature {
 public:
  using RecordingFeature::RecordingFeature;
  bool isEnabled() override { return condition && SFeature::isEnabled(); }
  bool condition = false;
};

// Shows the status itself when asked to.
class ShowingModule : public RecordingModule {
 public:
  using RecordingModule::RecordingModule;
  bool showStatus() override { return shows; }
  bool shows = false;
};

class UiLink : public ::testing::Test {
 protected:
  UiLink() {
    eventLog().clear();
    manager.enableAll(true);
  }
  ~UiLink() override { setMode(kModeUser); }

  // The core, made in the mode the test set, attached, with its user interface connected.
  KivServerCore& core() {
    if (!core_) {
      core_ = std::make_unique<KivServerCore>(&desktop, &owner, 0, 0);
      manager.addCore(core_.get());
      core_->setAttached();
      ui = std::make_unique<UiPeer>(*core_);
      ui->take();
      eventLog().clear();
    }
    return *core_;
  }

  io::FdManager loop;
  LoopDrain drain{loop};
  TestManager manager;
  RecordingFeature* a = new RecordingFeature("A", &manager);
  GatedFeature* g = new GatedFeature("G", &manager);
  svr::testing::FakeDesktop desktop;
  Owner owner;
  std::unique_ptr<KivServerCore> core_;
  std::unique_ptr<UiPeer> ui;
};

// The user interface reads no status-database messages: however full the databases are, none
// goes to it.
TEST_F(UiLink, UiStartedSendsFeaturesAndDesktopButNoStatus) {
  KivServerCore& c = core();
  StatusEventOwner issue(c.getEventDb(), true);
  StatusEvent e;
  e.name = "CaptureBroken";
  e.setRecovery(3, "expert/CaptureMethod", 0);
  issue.publish(e);
  c.getInfoDb()->createNode("server", 1, nullptr, true)->setText("up");
  c.uiStarted(true);
  issue.withdraw();
  auto got = ui->take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, uimsg::kUpdateFeatures);
  // Effective first, switch second: G is switched on but its condition keeps it off.
  EXPECT_EQ(got[0].second, std::string("\0\2", 2) + shortText("A") + std::string("\1\1", 2) +
                               shortText("G") + std::string("\0\1", 2));
  EXPECT_EQ(got[1], std::make_pair(std::string(uimsg::kDesktopStarted), std::string(1, '\0')));
  EXPECT_THAT(eventLog(), ElementsAre("A:uiStarted 1", "A:updateStatus"));

  eventLog().clear();
  c.uiStarted(false);
  EXPECT_TRUE(ui->take().empty());
  EXPECT_THAT(eventLog(), ElementsAre("A:uiStarted 0"));
}

TEST_F(UiLink, Requests) {
  KivServerCore& c = core();
  ui->send(uimsg::kReload, "");
  EXPECT_THAT(eventLog(), ElementsAre("A:reload", "A:configChanged", "A:updateStatus"));
  eventLog().clear();

  ui->take();
  ui->send(uimsg::kRequestOptions, "");
  EXPECT_THAT(eventLog(), ElementsAre("A:reload", "A:configChanged", "A:updateStatus"));
  std::vector<std::string> options;
  for (auto& [name, body] : ui->take())
    if (name == uimsg::kShowOptions) options.push_back(body);
  EXPECT_THAT(options, ElementsAre(std::string(1, '\0')));
  eventLog().clear();

  ui->send(uimsg::kUiActivated, "");
  ui->send(uimsg::kUpdateStatus, "");
  EXPECT_THAT(eventLog(), ElementsAre("A:uiActivated", "A:updateStatus"));
  eventLog().clear();

  // "uiLocale" in two pieces: nothing happens until the whole text is there.
  LogCapture log("UiComms:collect:100");
  const std::string body = shortText("de_DE");
  std::string frame =
      std::string(1, char(0x80)) + char(1 + 8 + body.size()) + shortText(uimsg::kUiLocale) + body;
  rdr::OutStream* raw = ui->channel.io()->getOutStream();
  raw->writeBytes(frame.data(), 12);
  raw->flush();
  ui->pump();
  EXPECT_EQ(c.getUiComms()->getLocale(), nullptr);
  raw->writeBytes(frame.data() + 12, static_cast<int>(frame.size() - 12));
  raw->flush();
  ui->pump();
  EXPECT_STREQ(c.getUiComms()->getLocale(), "de_DE");
  EXPECT_THAT(eventLog(), ElementsAre("A:localeChanged"));
  EXPECT_THAT(log.texts(), ::testing::Contains("Got UI locale 'de_DE'"));

  ui->send(uimsg::kQuit, "");
  EXPECT_EQ(owner.quits, 1);
  // Told to a viewer at any stage of its start.
  EXPECT_EQ(c.closeReason().code, 4 | rfb::ConnClose::codeShowText);
  EXPECT_STREQ(c.closeReason().reason(), "ServerShutdown");
}

TEST_F(UiLink, QuitIsNotReadInServiceMode) {
  setMode(kModeService);
  KivServerCore& c = core();
  ui->send(uimsg::kQuit, "");
  EXPECT_EQ(owner.quits, 0);
  c.shutdown(nullptr);
  EXPECT_EQ(owner.quits, 1);
  EXPECT_EQ(c.closeReason().code, 7 | rfb::ConnClose::codeShowText);
}

TEST_F(UiLink, ShowStatusFallsBackToTheDialogOnce) {
  KivServerCore& c = core();
  c.showStatus();
  EXPECT_THAT(ui->names(), ElementsAre(uimsg::kShowStatusDialog));
  ui->take();
  auto* shower = new ShowingModule(&c, "S");
  shower->shows = true;
  c.addRemoveModule(shower, true);
  c.showStatus();
  EXPECT_TRUE(ui->take().empty());
  c.addRemoveModule(shower, false);
  delete shower;
}

TEST_F(UiLink, GoldenBytesThroughAUnixSocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    KivServerCore c(&desktop, &owner, 0, 0);
    manager.addCore(&c);
    c.setAttached();
    StatusEventOwner issue(c.getEventDb(), true);
    StatusEvent e;
    e.name = "CaptureBroken";
    e.title = "Polling";
    e.severity = StatusEvent::kWarning;
    e.setRecovery(3, "expert/CaptureMethod", 0);
    issue.publish(e);
    c.getInfoDb()->createNode("server", 1, nullptr, true)->setText("up %d", 2);
    c.getInfoDb()->createNode("server/viewer", 0, nullptr, true)->setData("name", "tech");

    // The databases' writers on the channel, as a reader of their messages would have them.
    StatusDbWriter eventWriter("Event", c.getUiIpc()), infoWriter("Info", c.getUiIpc());
    c.getEventDb()->setWriter(&eventWriter);
    c.getInfoDb()->setWriter(&infoWriter);
    c.getUiIpc()->accept(new os::HandleIo(fds[0]));
    c.uiStarted(true);
    c.getEventDb()->resendAll();
    c.getInfoDb()->resendAll();
    issue.withdraw();
    for (int i = 0; i < 20; ++i)
      loop.getMessage(nullptr, 0);
    c.getUiIpc()->close(false);
    issue.withdraw();
    c.getEventDb()->setWriter(nullptr);
    c.getInfoDb()->setWriter(nullptr);
  }
  const std::string decoded =
      plat::test::runPeerOk("/usr/bin/python3 '" NB_SOURCE_ROOT "/libs/score/tests/ui_reader.py' " +
                            std::to_string(fds[1]));
  close(fds[1]);
  EXPECT_EQ(decoded, plat::test::goldenAt("libs/score/tests/golden/ui_started.txt", decoded));
}

}  // namespace
}  // namespace score::test

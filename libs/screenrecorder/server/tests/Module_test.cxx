// Recording consent in the server, with viewers of the test protocol and the user interface's
// end of a real "Ui" channel: who may record and what each viewer is told, the queries from the
// viewer to the dialog and back, the input held while one waits, the answers that must not
// count, and the notifications that follow the recordings.

#include <screenrecorder/RecordMsgs.h>
#include <screenrecorder/server/SModuleScreenRecorder.h>

#include <score/tests/CoreFixture.h>
#include <score/tests/ExtViewer.h>

#include <kdauth/Permissions.h>
#include <loc/LocaleSetter.h>
#include <plat/Configuration.h>
#include <plat/tests/ParamSetting.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace screenrecorder {
namespace {

using rdr::testing::bytes;
using Msgs = std::vector<std::string>;
using UiMsgs = std::vector<std::pair<std::string, std::string>>;

std::string be16(unsigned v) {
  return bytes({int(v >> 8 & 0xFF), int(v & 0xFF)});
}
std::string be32(uint32_t v) {
  return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
std::string withLength(const std::string& text) {
  return be32(static_cast<uint32_t>(text.size())) + text;
}

const std::string kTechnicianQuery = "<b>The technician would like to record this session.</b>";

struct Viewer : score::test::ExtViewer {
  explicit Viewer(const char* permissions, const char* user = nullptr,
                  std::vector<const char*> announced = {kExtensionName, kLoggingExtensionName})
      : ExtViewer(permissions) {
    setPermissions(permissions, user);
    for (const char* name : announced)
      conn.peerExts.insert(plat::String(name));
  }
  ~Viewer() {
    if (gone) gone();
  }
  Msgs heard() { return ExtViewer::heard(kExtensionName); }
  // Set while the module knows the viewer: it leaves the module when it goes.
  std::function<void()> gone;
};

class RecorderModule : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  RecorderModule() {
    if (!kdauth::Permissions::findDefinition('w'))
      kdauth::Permissions::registerPermission('w', "Record the session", "fd",
                                              "SessionRecordEnable");
    rfb::SConnection::registerProtoFactory(5, &protocol5);
  }
  ~RecorderModule() override {
    rfb::SConnection::registerProtoFactory(5, nullptr);
    recordQuery.setTyped(false, plat::kPriorityDefault);
  }
  // The feature in technician mode (the product's) or not.
  void start(bool technician = true) {
    manager.nbProduct = technician;
    feature = new SFeatureScreenRecorder(&manager);
    attach();
    ui = std::make_unique<score::test::UiPeer>(core);
  }
  SModuleScreenRecorder* module() { return feature->getModule(&core); }
  void join(Viewer& v) {
    module()->extension().peerExtensionEnabled(&v.conn, kExtensionName, true);
    v.gone = [this, &v] {
      if (module()) leave(v);
    };
  }
  void leave(Viewer& v) { module()->extension().setActive(&v.conn, false); }
  void send(Viewer& v, const std::string& payload) {
    rdr::MemInStream in(payload.data(), static_cast<int>(payload.size()));
    EXPECT_TRUE(module()->extension().processMsg(in, &v.conn));
    svr::testing::Viewer::pump();
  }
  void ask(Viewer& v, unsigned seconds = 30) {
    send(v, bytes({viewer::kStartQuery}) + be16(seconds));
  }
  void records(Viewer& v, bool on) { send(v, bytes({viewer::kRecordingState, on ? 1 : 0})); }
  void answer(uint32_t id, int allowed, int answered) {
    ui->send(ipc::kQueryResult, be32(id) + bytes({allowed, answered}));
  }
  // The recording messages the user interface got.
  UiMsgs uiGot() {
    UiMsgs out;
    for (auto& m : ui->take())
      if (m.first.rfind("record", 0) == 0) out.push_back(std::move(m));
    return out;
  }
  static std::pair<std::string, std::string> query(uint32_t id, unsigned seconds,
                                                   const std::string& text) {
    return {ipc::kQuery, be32(id) + be16(seconds) + (seconds ? withLength(text) : "")};
  }
  static std::pair<std::string, std::string> notification(const std::string& text, uint32_t ms) {
    return {ipc::kNotification, std::string(1, char(text.size())) + text + be32(ms)};
  }
  static std::string result(int allowed, int answered) {
    return bytes({server::kQueryResult, allowed, 1, answered});
  }

  loc::LocaleSetter english{"en"};
  rfb::testing::TestProtoFactory protocol5{rfb::Version(5, 0)};
  SFeatureScreenRecorder* feature = nullptr;
  std::unique_ptr<score::test::UiPeer> ui;
};

TEST_F(RecorderModule, WhoMayRecordAndWhatTheViewerIsTold) {
  start(true);
  EXPECT_TRUE(recordQuery.getValue()) << "technician mode asks by default";
  const std::string ask = bytes({server::kPermChange, 0, 1});
  const std::string no = bytes({server::kPermChange, 0, 0});
  struct Case {
    const char* permissions;
    std::vector<const char*> announced;
    std::string told;
  } cases[] = {
      {"w", {kExtensionName, kLoggingExtensionName}, ask},
      {"w", {kExtensionName}, no},  // a viewer that does not log its recordings
      {"", {kExtensionName, kLoggingExtensionName}, no},
      {"w", {kLoggingExtensionName}, ""},  // never announced "ScreenRecord": told nothing
  };
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (const Case& c : cases) {
    viewers.push_back(std::make_unique<Viewer>(c.permissions, nullptr, c.announced));
    join(*viewers.back());
    EXPECT_EQ(viewers.back()->heard(), c.told.empty() ? Msgs{} : Msgs{c.told}) << c.permissions;
  }
  // Without the query every viewer that may record hears (1, 0) at once.
  {
    plat::test::ParamSetting direct("RecordQuery", "0");
    EXPECT_EQ(viewers[0]->heard(), Msgs{bytes({server::kPermChange, 1, 0})});
    EXPECT_EQ(viewers[1]->heard(), Msgs{no});
    EXPECT_EQ(viewers[3]->heard(), Msgs{});
  }
  EXPECT_EQ(viewers[0]->heard(), Msgs{ask});
  viewers.clear();

  // Switched off through the setting's other name: no viewer may record.
  ASSERT_TRUE(plat::Configuration::global()->setParameter("EnableScreenRecording", "0",
                                                          plat::kPriorityPreference));
  EXPECT_FALSE(sessionRecordEnable.getValue());
  Viewer late("w");
  EXPECT_FALSE(module()->canRecord(&late.conn));
  sessionRecordEnable.unset(plat::kPriorityPreference, true);
  EXPECT_TRUE(module()->canRecord(&late.conn));
}

TEST_F(RecorderModule, QueriesAreShownOneAtATimeAndAnsweredToTheirViewer) {
  start(true);
  Viewer a("w"), b("w");
  join(a);
  join(b);
  a.heard();
  b.heard();
  svr::testing::Viewer typist(*core.getServer());
  typist.handshake();

  ask(a, 10);
  ask(b, 20);
  EXPECT_EQ(uiGot(), UiMsgs{query(1, 10, kTechnicianQuery)});
  EXPECT_EQ(module()->queriesWaiting(), 2u);
  // While a query waits the viewers' keys and pointer are held back; clipboard text passes.
  typist.key(0x61, true);
  typist.pointer(1, 5, 6);
  typist.cutText("kept");
  EXPECT_EQ(desktop.takeEvents(), Msgs{"cut kept"});

  answer(1, 1, 1);
  EXPECT_EQ(a.heard(), Msgs{result(1, 1)});
  EXPECT_EQ(b.heard(), Msgs{});
  EXPECT_EQ(uiGot(), UiMsgs{query(2, 20, kTechnicianQuery)});
  // An answer that is not for the query shown counts for nothing.
  answer(1, 1, 1);
  answer(7, 1, 1);
  EXPECT_EQ(b.heard(), Msgs{});
  answer(2, 0, 1);
  EXPECT_EQ(b.heard(), Msgs{result(0, 1)});
  EXPECT_EQ(module()->queriesWaiting(), 0u);
  // With none waiting, a late answer changes nothing, and input flows again.
  answer(2, 1, 1);
  EXPECT_EQ(a.heard(), Msgs{});
  EXPECT_EQ(b.heard(), Msgs{});
  typist.key(0x62, true);
  EXPECT_EQ(desktop.takeEvents(), Msgs{"key 62 down"});
}

TEST_F(RecorderModule, RefusedAtOnceOrIgnoredWithoutTroublingThePerson) {
  start(false);
  Viewer noRight(""), asker("w", "Ann <&>");
  join(noRight);
  join(asker);
  noRight.heard();
  asker.heard();

  // No right: refused at once, nothing queued, nothing shown.
  ask(noRight);
  EXPECT_EQ(noRight.heard(), Msgs{result(0, 0)});
  EXPECT_EQ(module()->queriesWaiting(), 0u);
  EXPECT_TRUE(uiGot().empty());

  // One query per viewer: the second waits for nothing and is never shown. The user's name is
  // escaped into the question.
  ask(asker, 15);
  ask(asker, 15);
  EXPECT_EQ(module()->queriesWaiting(), 1u);
  EXPECT_EQ(uiGot(), UiMsgs{query(1, 15,
                                  "<b>User \"Ann &lt;&amp;&gt;\" would like to record "
                                  "this session.</b>")});
  answer(1, 0, 0);
  EXPECT_EQ(asker.heard(), Msgs{result(0, 0)});

  // No user interface: answered at once, unanswered.
  ui.reset();
  svr::testing::Viewer::pump();
  ask(asker);
  EXPECT_EQ(asker.heard(), Msgs{result(0, 0)});
  EXPECT_EQ(module()->queriesWaiting(), 0u);
  leave(noRight);
  leave(asker);
}

TEST_F(RecorderModule, AWithdrawnQueryWaitsForItsAnswerAndAStrayAnswerIsDropped) {
  start(true);
  Viewer a("w"), b("w"), c("w");
  for (Viewer* v : {&a, &b, &c}) {
    join(*v);
    v->heard();
  }
  ask(a);
  ask(b);
  ask(c);
  EXPECT_EQ(uiGot(), UiMsgs{query(1, 30, kTechnicianQuery)});

  // The shown query is withdrawn: the dialog goes, the query stays until the interface answers.
  send(a, bytes({viewer::kCancelQuery}));
  EXPECT_EQ(uiGot(), UiMsgs{query(1, 0, "")});
  EXPECT_EQ(module()->queriesWaiting(), 3u);
  // The person's click crossed the withdrawal: it ends query 1, unheard by a, and shows 2.
  answer(1, 1, 1);
  EXPECT_EQ(a.heard(), Msgs{});
  EXPECT_EQ(uiGot(), UiMsgs{query(2, 30, kTechnicianQuery)});
  // The interface's answer to the withdrawal comes after: it must not answer query 2.
  answer(1, 0, 0);
  EXPECT_EQ(b.heard(), Msgs{});
  EXPECT_EQ(module()->queriesWaiting(), 2u);

  // A viewer that goes leaves the queue; the order of the others stays.
  leave(c);
  EXPECT_EQ(module()->queriesWaiting(), 1u);
  EXPECT_TRUE(uiGot().empty());
  // The user interface goes: whatever waits is answered, unanswered.
  core.uiStarted(false);
  EXPECT_EQ(b.heard(), Msgs{result(0, 0)});
  EXPECT_EQ(module()->queriesWaiting(), 0u);
}

TEST_F(RecorderModule, RecordingsAreShownAndStoppedByThePerson) {
  start(false);
  struct Owner : SModuleScreenRecorder::Callback {
    void recordingStateChanged() override { ++changes; }
    int changes = 0;
  } owner;
  module()->setCallback(&owner);
  Viewer a("w", "Ann"), b("w", "Bob");
  join(a);
  join(b);
  a.heard();
  b.heard();

  // Nobody records: stopping sends nothing, a stop report changes nothing.
  ui->send(ipc::kStop, "");
  records(a, false);
  EXPECT_EQ(owner.changes, 0);
  EXPECT_TRUE(uiGot().empty());

  records(a, true);
  EXPECT_TRUE(module()->isRecording());
  EXPECT_EQ(owner.changes, 1);
  EXPECT_EQ(uiGot(),
            UiMsgs{notification("User \"Ann\" has started recording this session.", 4000)});
  ui->send(ipc::kStop, "");
  EXPECT_EQ(a.heard(), Msgs{bytes({server::kStopRecording})});
  EXPECT_EQ(b.heard(), Msgs{});
  EXPECT_TRUE(module()->isRecording()) << "until the viewer reports that it stopped";
  records(a, false);
  EXPECT_FALSE(module()->isRecording());
  EXPECT_EQ(uiGot(),
            UiMsgs{notification("User \"Ann\" has stopped recording this session.", 4000)});

  {
    // Lasting: one notification until the last recording stops.
    plat::test::ParamSetting always("RecordNotifyAlways", "1");
    records(a, true);
    records(b, true);
    records(a, false);
    EXPECT_EQ(uiGot(), (UiMsgs{notification("This session is being recorded.", ipc::kSticky),
                               notification("This session is being recorded.", ipc::kSticky)}));
    leave(b);  // a viewer that goes stops its recording
    EXPECT_EQ(uiGot(), UiMsgs{notification("", 0)});
  }
  {
    // No notifications; the owner still hears every change.
    plat::test::ParamSetting none("RecordNotifyDuration", "0");
    const int before = owner.changes;
    records(a, true);
    records(a, false);
    EXPECT_EQ(owner.changes, before + 2);
    EXPECT_TRUE(uiGot().empty());
  }
  module()->setCallback(nullptr);
  leave(a);
}

TEST_F(RecorderModule, TechnicianTexts) {
  start(true);
  Viewer a("w");
  join(a);
  records(a, true);
  records(a, false);
  EXPECT_EQ(uiGot(),
            (UiMsgs{notification("The technician has started recording this session.", 4000),
                    notification("The technician has stopped recording this session.", 4000)}));
  leave(a);
}

}  // namespace
}  // namespace screenrecorder

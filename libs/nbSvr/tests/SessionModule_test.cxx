// The support session's server module against the cloud stand-in, driven through its own
// interface, the "Ui" channel: the code, the directory's failures as the user sees them, the
// retry delays on a manual clock, the session's end by the directory or the user, stop twice,
// the session resumed after a restart, and what a viewer hears of the server's end at each
// stage of its start.

#include <nbSvr/NbSvrManager.h>
#include <nbSvr/SModuleNbSvr.h>
#include <nbSvr/SessionFeatures.h>
#include <nbSvr/SessionMsgs.h>

#include <score/tests/CoreFixture.h>
#include <score/tests/ExtViewer.h>

#include <screenrecorder/RecordMsgs.h>

#include <smisc/ModuleStateRegistry.h>

#include <hosted/native/RfbOfferCallback.h>
#include <hosted/tests/CloudStandin.h>
#include <svr/SConn.h>
#include <svr/tests/Loopback.h>

#include <rfbsec/tests/PskHarness.h>

#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/PersistentStoreFile.h>
#include <plat/LogDestFile.h>
#include <plat/ManualClock.h>
#include <plat/tests/Child.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nbSvr {
namespace {

using score::test::shortText;

class TestModule : public SModuleNbSvr {
 public:
  using SModuleNbSvr::SModuleNbSvr;
  void endProcess() override { ++ends; }
  int ends = 0;
};

// A "showMsg" as the user-interface process reads it.
struct ShownMsg {
  std::string text, code;
  int isError = -1, canRetry = -1;
  std::string name, email, team;
};

ShownMsg readShowMsg(const std::string& body) {
  rdr::MemInStream in(body.data(), static_cast<int>(body.size()));
  ShownMsg m;
  m.text = in.readShortString().c_str();
  m.code = in.readShortString().c_str();
  m.isError = in.readU8();
  m.canRetry = in.readU8();
  m.name = in.readShortString().c_str();
  m.email = in.readShortString().c_str();
  m.team = in.readShortString().c_str();
  return m;
}

class SessionModuleTest : public ::testing::Test {
 protected:
  SessionModuleTest() {
    if (getenv("NB_TEST_LOG")) {
      plat::LogDestFile::createStderrDest("test");
      plat::applyLogParameter(getenv("NB_TEST_LOG"));
    }
    smisc::ModuleStateRegistry::setForCore(&fixture.core, &registry);
    ui = std::make_unique<score::test::UiPeer>(fixture.core);
  }
  ~SessionModuleTest() override {
    drop();
    smisc::ModuleStateRegistry::setForCore(&fixture.core, nullptr);
  }

  // The module in the core, as its feature adds it.
  void make(const char* teamId = nullptr,
            screenrecorder::SFeatureScreenRecorder* recorder = nullptr) {
    module = std::make_unique<TestModule>(&fixture.core, standin.clientConfig(), &offers, recorder,
                                          teamId);
    fixture.core.addRemoveModule(module.get(), true);
  }
  void drop() {
    if (module) fixture.core.addRemoveModule(module.get(), false);
    module.reset();
  }
  // The session's messages so far (the core's own left out).
  std::vector<std::pair<std::string, std::string>> take() {
    static const std::set<std::string> kSession = {
        sessionmsg::kSetMode,    sessionmsg::kShowConnected,  sessionmsg::kShowMsg,
        sessionmsg::kPromptCode, sessionmsg::kConfirmConnect, sessionmsg::kSessionEnded,
        sessionmsg::kRecordState};
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& m : ui->take())
      if (kSession.count(m.first)) out.push_back(m);
    return out;
  }
  // Runs the loop until a session message of that name came; every one up to it.
  std::vector<std::pair<std::string, std::string>> until(const char* name) {
    std::vector<std::pair<std::string, std::string>> seen;
    io::test::runUntilReal(fixture.loop, [&] {
      for (auto& m : take()) {
        seen.push_back(m);
        if (m.first == name) return true;
      }
      return false;
    });
    return seen;
  }
  // The last "showMsg" sent so far (waiting for one when none is there).
  ShownMsg lastMsg() {
    std::string body;
    io::test::runUntilReal(fixture.loop, [&] {
      for (auto& m : take())
        if (m.first == sessionmsg::kShowMsg) body = m.second;
      return !body.empty();
    });
    return readShowMsg(body);
  }
  bool waitState(int state) {
    return io::test::runUntilReal(fixture.loop, [&] { return module->state() == state; });
  }
  void code(const std::string& text) {
    ui->send(sessionmsg::kCodeEntered, std::string(1, '\1') + shortText(text));
  }
  // From the start to the prompt for the code.
  void toPrompt() {
    fixture.core.uiStarted(true);
    ASSERT_EQ(until(sessionmsg::kPromptCode).back().first, sessionmsg::kPromptCode);
  }

  loc::LocaleSetter english{"en"};
  score::test::CoreOnLoop fixture;
  hosted::test::CloudStandin standin{{"--session", "123456789"}};
  plat::test::TempDir dir;
  os::PersistentStoreFile store{dir.path().c_str()};
  smisc::ModuleStateRegistry registry{&store};
  hosted::RfbOfferCallback offers;
  std::unique_ptr<score::test::UiPeer> ui;
  std::unique_ptr<TestModule> module;
};

TEST_F(SessionModuleTest, JoinsWithTheCodeAsPeopleTypeIt) {
  ASSERT_TRUE(standin.running());
  make();
  fixture.core.uiStarted(true);
  auto seen = until(sessionmsg::kPromptCode);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, sessionmsg::kSetMode);
  EXPECT_EQ(seen[0].second, std::string(1, '\0'));
  const auto checking = std::find_if(seen.begin(), seen.end(),
                                     [](auto& m) { return m.first == sessionmsg::kShowMsg; });
  ASSERT_NE(checking, seen.end());
  EXPECT_EQ(readShowMsg(checking->second).text, "Checking availability of online services...");

  code("123 456-789");
  ASSERT_TRUE(waitState(SModuleNbSvr::Connecting));
  EXPECT_STREQ(module->record().viewerUrl.c_str(), standin.session("viewer_url").c_str());
  EXPECT_STREQ(module->record().serverId.c_str(), standin.session("server_id").c_str());
  ShownMsg m = lastMsg();
  EXPECT_EQ(m.text, "Connecting to technician...");
  EXPECT_EQ(m.isError, 0);
  EXPECT_EQ(m.name, standin.session("creator_name"));
  // A second code while the first is on its way starts nothing.
  code("123456789");
  int violations = -1;
  std::vector<std::string> joins;
  for (const std::string& line : standin.requests(&violations))
    if (line.rfind("join ", 0) == 0) joins.push_back(line);
  EXPECT_EQ(joins.size(), 1u);
  EXPECT_EQ(violations, 0) << standin.logText();
  // The joined session is kept for a restart.
  plat::SecretBytes saved;
  EXPECT_TRUE(store.load("SModuleNbSvr", saved));
}

TEST_F(SessionModuleTest, WhatTheUserSeesOfEachFailure) {
  ASSERT_TRUE(standin.running());
  standin.callJson("POST", "/_test/sessions", R"({"code": "222333444", "team_id": "TeamB"})");
  make("TeamA");
  toPrompt();
  const struct {
    const char* fault;
    const char* code;
    const char* text;
    const char* errorCode;
    int canRetry;
  } kCases[] = {
      {nullptr, "999999999", "Incorrect session code entered.", "", 1},
      {nullptr, "12345", "Incorrect session code entered.", "", 1},
      {nullptr, "222333444", "The session code does not match the software download.", "", 1},
      {R"({"route": "join", "status": 402})", "123456789",
       "This version is too old. Please download the software again.", "", 0},
      {R"({"route": "join", "status": 500, "times": null})", "123456789", "Failed to join session.",
       "Hosted:HTTPInternalServerError", 1},
      {R"({"route": "join", "status": 200, "body": "{"})", "123456789", "Failed to join session.",
       "Hosted:JSON", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code + std::string(" ") + (c.fault ? c.fault : ""));
    standin.callJson("DELETE", "/_test/faults");
    if (c.fault) standin.addFault(c.fault);
    code(c.code);
    ASSERT_TRUE(waitState(SModuleNbSvr::JoinFailed)) << module->state();
    ShownMsg m = lastMsg();
    EXPECT_EQ(m.text, c.text);
    EXPECT_EQ(m.code, c.errorCode);
    EXPECT_EQ(m.isError, 1);
    EXPECT_EQ(m.canRetry, c.canRetry);
    ui->send(sessionmsg::kRetryClicked, "");
    EXPECT_EQ(until(sessionmsg::kPromptCode).back().first, sessionmsg::kPromptCode);
    EXPECT_EQ(module->state(), SModuleNbSvr::PromptCode);
  }
  // Retry in another state than the two failed ones changes nothing.
  ui->send(sessionmsg::kRetryClicked, "");
  EXPECT_EQ(module->state(), SModuleNbSvr::PromptCode);
}

TEST_F(SessionModuleTest, ServicesDownThenRetried) {
  ASSERT_TRUE(standin.running());
  standin.addFault(R"({"route": "availability", "status": 500, "times": null})");
  make();
  fixture.core.uiStarted(true);
  ASSERT_TRUE(waitState(SModuleNbSvr::ServicesFailed));
  ShownMsg m = lastMsg();
  EXPECT_EQ(m.text, "Service unavailable. Please check your Internet connection and try again.");
  EXPECT_EQ(m.code, "Hosted:HTTPInternalServerError");
  EXPECT_EQ(m.canRetry, 1);
  // A new user-interface process in this state is told something went wrong.
  fixture.core.uiStarted(true);
  EXPECT_EQ(lastMsg().code, "NewUIProcess");
  standin.callJson("DELETE", "/_test/faults");
  ui->send(sessionmsg::kRetryClicked, "");
  EXPECT_EQ(until(sessionmsg::kPromptCode).back().first, sessionmsg::kPromptCode);
}

// Failed attempts wait 5, 10, 20, 40, then 60 s, on the module's timer; the directory's end of
// the session ends it with no error.
TEST_F(SessionModuleTest, RetriesOnTheBackOffUntilTheSessionIsGone) {
  ASSERT_TRUE(standin.running());
  plat::ManualClock clock;
  make();
  toPrompt();
  // A failure that the request layer does not retry itself (a 500 would wait on this clock).
  standin.addFault(R"({"route": "connection", "status": 400, "times": null})");
  code("123456789");
  std::vector<int> delays;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(io::test::runUntilReal(fixture.loop, [&] {
      return module->state() == SModuleNbSvr::RetryWait && module->timerDelayMs() > 0;
    }));
    delays.push_back(module->timerDelayMs());
    if (i == 0) {
      ShownMsg m = lastMsg();
      EXPECT_EQ(m.text, "Connection failed; retrying...");
      EXPECT_EQ(m.code, "Hosted:HTTPBadRequest");
    }
    clock.advanceMs(module->timerDelayMs());
    ASSERT_TRUE(io::test::runUntilReal(fixture.loop, [&] { return module->timerDelayMs() < 0; }));
  }
  EXPECT_EQ(delays, (std::vector<int>{5000, 10000, 20000, 40000, 60000, 60000}));

  ASSERT_TRUE(io::test::runUntilReal(fixture.loop, [&] { return module->timerDelayMs() > 0; }));
  standin.callJson("DELETE", "/_test/faults");
  standin.callJson("POST", "/_test/sessions/123456789/end", "{}");
  clock.advanceMs(module->timerDelayMs());
  ASSERT_TRUE(waitState(SModuleNbSvr::Ended));
  auto seen = until(sessionmsg::kSessionEnded);
  EXPECT_EQ(seen.back().second, shortText(""));
  EXPECT_EQ(module->timerDelayMs(), -1);
}

TEST_F(SessionModuleTest, StopEndsTheSessionThenTheProcess) {
  ASSERT_TRUE(standin.running());
  make();
  toPrompt();
  // Before a join, stop ends the process at once.
  ui->send(sessionmsg::kCodeEntered, std::string(1, '\0'));
  EXPECT_EQ(module->ends, 1);
  EXPECT_TRUE(take().empty());

  code("123456789");
  ASSERT_TRUE(waitState(SModuleNbSvr::Connecting));
  // An answer with no connection waiting for it grants nothing.
  ui->send(sessionmsg::kAcceptConnect, "");
  EXPECT_EQ(module->state(), SModuleNbSvr::Connecting);
  for (auto& m : take())
    EXPECT_NE(m.first, sessionmsg::kShowConnected);

  ui->send(sessionmsg::kStopClicked, "");
  EXPECT_EQ(module->state(), SModuleNbSvr::Ended);
  EXPECT_EQ(until(sessionmsg::kSessionEnded).back().second, shortText(""));
  EXPECT_EQ(module->ends, 1);
  ui->send(sessionmsg::kStopClicked, "");
  EXPECT_EQ(module->ends, 2);
  // Nothing of the session is kept for a later start.
  plat::SecretBytes saved;
  EXPECT_FALSE(store.load("SModuleNbSvr", saved));
}

// After a restart (the hand-over to the service) the module goes back to the saved session
// without a code, and a user-interface process that connects meanwhile sees it so.
TEST_F(SessionModuleTest, ResumesTheSavedSession) {
  ASSERT_TRUE(standin.running());
  SessionRecord r;
  r.viewerUrl = "sessions/none";
  r.viewerPrincipal = "viewer";
  r.serverId = "srv";
  r.serverSecret.assign("secret");
  r.creatorName = "Tech";
  {
    rdr::MemOutStream out;
    out.writeU8(1);
    hosted::BedWriter writer(out);
    r.toBed()->write(writer);
    store.save("SModuleNbSvr", out.data(), out.length());
  }
  make();
  EXPECT_EQ(module->state(), SModuleNbSvr::Connecting);
  EXPECT_STREQ(module->record().serverSecret.c_str(), "secret");
  fixture.core.uiStarted(true);
  auto seen = until(sessionmsg::kShowMsg);
  std::vector<std::string> names;
  for (auto& m : seen)
    names.push_back(m.first);
  EXPECT_EQ(names, (std::vector<std::string>{sessionmsg::kSetMode, sessionmsg::kShowConnected,
                                             sessionmsg::kShowMsg}));
  ShownMsg m = readShowMsg(seen.back().second);
  EXPECT_EQ(m.text, "Connecting to technician...");
  EXPECT_EQ(m.name, "Tech");
  // The stand-in does not know this session: it has ended.
  ASSERT_TRUE(waitState(SModuleNbSvr::Ended));
}

// The viewer's connection: confirmed once by the user, a reconnection approved unasked, a
// silent path noticed within seconds, and the viewer's own close ending the session.
TEST_F(SessionModuleTest, ConfirmsOnceAndEndsWhenTheViewerLeaves) {
  ASSERT_TRUE(standin.running());
  make();
  svr::SServerRfb& server = *fixture.core.getServer();
  auto v1 = std::make_unique<svr::testing::Viewer>(server, "v1");
  EXPECT_EQ(v1->handshake(), "");  // held until the user answers
  EXPECT_EQ(until(sessionmsg::kConfirmConnect).back().first, sessionmsg::kConfirmConnect);
  ASSERT_EQ(server.connections().size(), 1u);
  EXPECT_EQ(server.connections().front()->keepAliveInterval, SModuleNbSvr::kKeepAliveSecs);
  EXPECT_EQ(server.connections().front()->keepAliveResponseTimeout,
            SModuleNbSvr::kKeepAliveResponseSecs);

  ui->send(sessionmsg::kAcceptConnect, "");
  svr::testing::Viewer::pump();
  EXPECT_EQ(v1->take(), std::string(4, '\0'));  // security result: accepted
  EXPECT_EQ(module->state(), SModuleNbSvr::Running);
  auto seen = until(sessionmsg::kShowMsg);
  EXPECT_EQ(seen.front().first, sessionmsg::kShowConnected);
  EXPECT_EQ(readShowMsg(seen.back().second).text, "Session in progress...");

  // The path is lost: the session waits to reconnect, and needs no second confirmation.
  v1.reset();
  ASSERT_TRUE(waitState(SModuleNbSvr::RetryWait));
  EXPECT_EQ(module->timerDelayMs(), 5000);
  ShownMsg m = lastMsg();
  EXPECT_EQ(m.text, "Reconnecting...");
  EXPECT_EQ(m.code, "EndOfStream");
  svr::testing::Viewer v2(server, "v2");
  EXPECT_FALSE(v2.handshake().empty());  // ServerInit, unasked
  for (auto& msg : take())
    EXPECT_NE(msg.first, sessionmsg::kConfirmConnect);
  EXPECT_EQ(module->state(), SModuleNbSvr::Running);

  // The viewer's own close ends the session, with no error to show.
  ASSERT_EQ(server.connections().size(), 1u);
  server.connections().front()->close(
      rfb::ConnClose("bye", "ViewerClosed", rfb::ConnClose::codeFromPeer));
  svr::testing::Viewer::pump();
  ASSERT_TRUE(waitState(SModuleNbSvr::Ended));
  EXPECT_EQ(until(sessionmsg::kSessionEnded).back().second, shortText(""));
}

// The session module shows the recordings on the connected dialog ("recordState") and the
// dialog's stop button reaches every recording viewer.
TEST_F(SessionModuleTest, TheConnectedDialogFollowsRecordingsAndStopsThem) {
  ASSERT_TRUE(standin.running());
  definePermission('w');
  rfb::testing::TestProtoFactory protocol5{rfb::Version(5, 0)};
  rfb::SConnection::registerProtoFactory(5, &protocol5);
  auto* recorder = new screenrecorder::SFeatureScreenRecorder(&fixture.manager);
  recorder->createModule(&fixture.core);
  make(nullptr, recorder);
  score::test::ExtViewer viewer("w");
  viewer.conn.peerExts.insert(plat::String(screenrecorder::kExtensionName));
  screenrecorder::SScreenRecorderExtension& extension =
      recorder->getModule(&fixture.core)->extension();
  extension.peerExtensionEnabled(&viewer.conn, screenrecorder::kExtensionName, true);
  viewer.heard(screenrecorder::kExtensionName);
  auto report = [&](int recording) {
    const std::string payload{char(screenrecorder::viewer::kRecordingState), char(recording)};
    rdr::MemInStream in(payload.data(), static_cast<int>(payload.size()));
    extension.processMsg(in, &viewer.conn);
  };

  report(1);
  EXPECT_EQ(until(sessionmsg::kRecordState).back().second, std::string(1, '\1'));
  ui->send(screenrecorder::ipc::kStop, "");
  EXPECT_EQ(viewer.heard(screenrecorder::kExtensionName),
            std::vector<std::string>{std::string(1, char(screenrecorder::server::kStopRecording))});
  report(0);
  EXPECT_EQ(until(sessionmsg::kRecordState).back().second, std::string(1, '\0'));

  extension.setActive(&viewer.conn, false);
  drop();
  recorder->removeModule(&fixture.core);
  rfb::SConnection::registerProtoFactory(5, nullptr);
}

// The server's end (SIGTERM ends the loop, and the core then closes every viewer with its
// reason) as the cloud's viewer hears it at each stage of its start: during security, while the
// person is asked to confirm, in the session, and after the person stopped it. Before the
// viewer's connection reaches the server (the code, the join, the cloud connection) there is
// no viewer to tell.
enum class Stage { kSecurity, kConfirming, kSession, kStopped };

struct ServerEnd {
  Stage stage;
  const char* name;
  const char* text;   // the close message's text key (null: the core's own reason)
  const char* flags;  // its flags and reason name
};

class ServerEndTest : public SessionModuleTest, public ::testing::WithParamInterface<ServerEnd> {};

TEST_P(ServerEndTest, ViewerHearsTheTrueReason) {
  const ServerEnd& c = GetParam();
  ASSERT_TRUE(standin.running());
  new SFeatureSecurityNb(&fixture.manager);
  fixture.manager.startFeatures();
  fixture.attach();
  make();
  toPrompt();
  svr::SServerRfb& server = *fixture.core.getServer();
  svr::testing::LoopbackListener listener;
  ASSERT_NE(listener.port, 0);

  // During security the viewer is this socket, which answers the greeting and says no more;
  // later, the independent viewer, which stays until the server hangs up.
  std::unique_ptr<plat::test::Child> viewer;
  int raw = -1;
  if (c.stage == Stage::kSecurity) {
    raw = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener.port));
    ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(write(raw, "RFB 005.000\n", 12), 12);
  } else {
    viewer = std::make_unique<plat::test::Child>(
        std::vector<std::string>{
            "/usr/bin/python3", NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/psk_client.py",
            "--connect", "127.0.0.1:" + std::to_string(listener.port), "--client-psk",
            rfbsec::testing::kViewerPsk, "--server-psk", rfbsec::testing::kServerPsk, "--linger"},
        plat::test::Child::Options{{}, dir / "out", dir / "err"});
  }
  bool accepted = false;
  ASSERT_TRUE(io::test::runUntilReal(fixture.loop, [&] {
    return accepted = accepted || listener.acceptInto(server, rfbsec::testing::pskParams());
  }));
  ASSERT_EQ(server.connections().size(), 1u);
  svr::SConn* conn = server.connections().front();
  auto viewerSaid = [&](const char* line) {
    return dir.read("out").find(line) != std::string::npos;
  };
  switch (c.stage) {
    case Stage::kSecurity:
      ASSERT_TRUE(io::test::runUntilReal(
          fixture.loop, [&] { return conn->state == rfb::SConnection::stateSecurity; }));
      break;
    case Stage::kConfirming:
      ASSERT_EQ(until(sessionmsg::kConfirmConnect).back().first, sessionmsg::kConfirmConnect);
      break;
    case Stage::kSession:
    case Stage::kStopped:
      ASSERT_EQ(until(sessionmsg::kConfirmConnect).back().first, sessionmsg::kConfirmConnect);
      ui->send(sessionmsg::kAcceptConnect, "");
      ASSERT_TRUE(
          io::test::runUntilReal(fixture.loop, [&] { return viewerSaid("OK server-init"); }))
          << dir.read("out") << dir.read("err");
      if (c.stage == Stage::kStopped) ui->send(sessionmsg::kStopClicked, "");
      break;
  }

  // What the core's end does.
  server.closeClients(fixture.core.closeReason());
  std::string heard;
  if (viewer) {
    int status = -1;
    ASSERT_TRUE(io::test::runUntilReal(fixture.loop, [&] { return viewer->ended(&status); }));
    heard = dir.read("out");
  } else {
    // The close message after the greeting: U16 frame header, U16 type 19, the text with a U8
    // length, the two flags and the reason name with a U8 length.
    std::string bytes;
    ASSERT_TRUE(io::test::runUntilReal(fixture.loop, [&] {
      char buf[4096];
      const ssize_t n = recv(raw, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) bytes.append(buf, static_cast<size_t>(n));
      return n == 0;
    }));
    close(raw);
    ASSERT_GT(bytes.size(), 17u);
    const std::string msg = bytes.substr(12);
    ASSERT_EQ(msg.substr(2, 2), std::string("\0\x13", 2));
    const size_t textLen = uint8_t(msg[4]);
    const std::string rest = msg.substr(5 + textLen);
    ASSERT_GE(rest.size(), 3u);
    heard = "CLOSE " + msg.substr(5, textLen) + "\nCLOSE-FLAGS " + std::to_string(rest[0]) + " " +
            std::to_string(rest[1]) + " " + rest.substr(3, uint8_t(rest[2])) + "\n";
  }
  const std::string expected = std::string("CLOSE ") +
                               (c.text ? loc::tr(c.text) : fixture.core.closeReason().str()) +
                               "\nCLOSE-FLAGS " + c.flags + "\n";
  EXPECT_NE(heard.find(expected), std::string::npos) << heard;
  EXPECT_EQ(heard.find("CLOSE "), heard.rfind("CLOSE ")) << "one close only: " << heard;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ServerEndTest,
    ::testing::Values(ServerEnd{Stage::kSecurity, "Security", nullptr, "1 1 ServerShutdown"},
                      ServerEnd{Stage::kConfirming, "Confirming", nullptr, "1 1 ServerShutdown"},
                      ServerEnd{Stage::kSession, "Session", nullptr, "1 1 ServerShutdown"},
                      ServerEnd{Stage::kStopped, "StoppedByThePerson", "nbSvr_nbsvr_ended_by_user",
                                "1 0 ServerClosed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nbSvr

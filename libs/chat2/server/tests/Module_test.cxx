// Chat in the server with viewer connections of the test protocol and the user interface's end
// of a real "Ui" channel: the round trip both ways and its order, what a viewer's messages may
// do, the history's saved bytes, its restore and its cap.

#include <chat2/ChatMsgs.h>
#include <chat2/server/SModuleChat2.h>

#include <score/tests/CoreFixture.h>
#include <smisc/ModuleStateRegistry.h>
#include <svr/SConn.h>
#include <svr/tests/TestViewer.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <os/PersistentStoreFile.h>
#include <plat/Exception.h>
#include <plat/ManualClock.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/TempDir.h>
#include <plat/time.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>
#include <rfb/tests/ConnTestBase.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace chat2 {
namespace {

using rdr::testing::bytes;
using rdr::testing::contents;
using Msgs = std::vector<std::pair<std::string, std::string>>;

std::string str(const std::string& s) {
  rdr::MemOutStream os;
  os.writeString(s.c_str());
  return contents(os);
}
std::string shortStr(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}
std::string record(uint64_t time, int sender, const std::string& text) {
  rdr::MemOutStream os;
  ChatMsg(time, static_cast<uint8_t>(sender), plat::String(text.c_str())).writeTo(os);
  return contents(os);
}

// A version-5 connection of the test protocol, initialised, with a session of the permissions
// (none: no session with permissions at all).
struct Viewer {
  explicit Viewer(const char* permissions = "") {
    conn.accept(&io);
    conn.sendVersion();
    io.feed("RFB 005.000\n");
    drain();
    io.feed(std::string("\x80\x03\x00\x10\x01", 5));
    drain();
    io.take();
    if (permissions)
      conn.setSession(
          std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(permissions)));
  }
  void drain() {
    while (conn.processMsg()) {
    }
  }
  // The payloads of the "Chat2" messages written since the last call. A message comes in
  // frames, the last one marked.
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    const std::string all = io.take();
    std::string body;
    size_t pos = 0;
    while (pos + 2 <= all.size()) {
      const bool last = uint8_t(all[pos]) & 0x80;
      const size_t len = (size_t(uint8_t(all[pos])) & 0x7F) << 8 | uint8_t(all[pos + 1]);
      body += all.substr(pos + 2, len);
      pos += 2 + len;
      if (!last) continue;
      const size_t nameLen = uint8_t(body[2]);
      if (body.compare(3, nameLen, SChat2Extension::kName) == 0)
        out.push_back(body.substr(3 + nameLen));
      body.clear();
    }
    return out;
  }
  io::testing::HeldFeedIo io;
  rfb::testing::Recorder rec;
  rfb::testing::TestSConnection conn{&rec};
};

// The folder store, telling when each save began.
struct Store : os::PersistentStoreFile {
  using PersistentStoreFile::PersistentStoreFile;
  void save(const char* key, const void* data, int len) override {
    began.push_back(static_cast<uint64_t>(plat::getSystemTime()));
    PersistentStoreFile::save(key, data, len);
  }
  std::vector<uint64_t> began;
};

class ChatModule : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  ChatModule() {
    rfb::SConnection::registerProtoFactory(5, &protocol5);
    smisc::ModuleStateRegistry::setForCore(&core, &registry);
    feature = new SFeatureChat2(&manager);
  }
  ~ChatModule() override {
    // The modules go before the registry they saved to.
    manager.attachCore(&core, false);
    rfb::SConnection::registerProtoFactory(5, nullptr);
    smisc::ModuleStateRegistry::setForCore(&core, nullptr);
  }
  void start() {
    attach();
    ui.take();
  }
  SModuleChat2* module() { return static_cast<SModuleChat2*>(feature->findModule(&core)); }
  void activate(Viewer& v) { module()->extension().setActive(&v.conn, true); }
  bool fromViewer(Viewer& v, const std::string& payload) { return fromConn(&v.conn, payload); }
  bool fromConn(rfb::Connection* conn, const std::string& payload) {
    rdr::MemInStream in(payload.data(), static_cast<int>(payload.size()));
    const bool done = module()->extension().processMsg(in, conn);
    ui.pump();
    return done;
  }
  // The saved state's bytes, as the store holds them.
  std::string saved() {
    plat::SecretBytes blob;
    if (!store.load(SModuleChat2::kStateName, blob)) return "<none>";
    return std::string(reinterpret_cast<const char*>(blob.buf), blob.size);
  }
  static uint64_t timeOf(const std::string& chatMsgAdded) {
    rdr::MemInStream in(chatMsgAdded.data(), static_cast<int>(chatMsgAdded.size()));
    return in.readU64();
  }

  rfb::testing::TestProtoFactory protocol5{rfb::Version(5, 0)};
  plat::test::TempDir dir;
  Store store{dir.path().c_str()};
  smisc::ModuleStateRegistry registry{&store};
  score::test::UiPeer ui{core};
  SFeatureChat2* feature = nullptr;
};

TEST_F(ChatModule, ARoundTripBothWaysInItsOrder) {
  start();
  Viewer a(""), b("");
  activate(a);
  activate(b);
  activate(b);

  const int64_t before = plat::getSystemTime();
  ui.send(uimsg::kSendMessage, str("Hello, Grüße 👋"));
  const std::string text = str("Hello, Grüße 👋");
  EXPECT_EQ(a.heard(), std::vector<std::string>{shortStr("ServerMsg") + text});
  EXPECT_EQ(b.heard(), std::vector<std::string>{shortStr("ServerMsg") + text});
  const Msgs echoed = ui.take();
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0].first, uimsg::kMsgAdded);
  const uint64_t time = timeOf(echoed[0].second);
  EXPECT_GE(time, uint64_t(before));
  EXPECT_LE(time, uint64_t(plat::getSystemTime()));
  EXPECT_EQ(echoed[0].second, record(time, ChatMsg::Local, "Hello, Grüße 👋"));

  // The desktop's typing goes to the viewers on every call, also unchanged.
  ui.send(uimsg::kSendPending, bytes({7}));
  ui.send(uimsg::kSendPending, bytes({7}));
  ui.send(uimsg::kSendPending, bytes({0}));
  const std::string typing = shortStr("ServerPendingMessage");
  EXPECT_EQ(a.heard(), (std::vector<std::string>{typing + bytes({1}), typing + bytes({1}),
                                                 typing + bytes({0})}));

  // The viewer's message, typing and audit notice reach the user interface.
  EXPECT_TRUE(fromViewer(a, shortStr("ViewerPendingMessage") + bytes({2})));
  EXPECT_TRUE(fromViewer(a, shortStr("ViewerMsg") + str("Olá, ça va? <b>&amp;")));
  EXPECT_TRUE(fromViewer(a, shortStr("ViewerPendingMessage") + bytes({0})));
  EXPECT_TRUE(fromViewer(b, shortStr("AuditMsg") + str("Recording started")));
  Msgs got = ui.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>(uimsg::kPendingChanged, bytes({1}))));
  EXPECT_EQ(got[1].second, record(timeOf(got[1].second), ChatMsg::Viewer, "Olá, ça va? <b>&amp;"));
  EXPECT_EQ(got[2], (std::pair<std::string, std::string>(uimsg::kPendingChanged, bytes({0}))));
  EXPECT_EQ(got[3].second, record(timeOf(got[3].second), ChatMsg::Audit, "Recording started"));
  EXPECT_TRUE(a.heard().empty()) << "the viewers hear only the desktop's side";

  // Replay: cleared, then the three messages oldest first.
  ui.send(uimsg::kReplay, "");
  got = ui.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>(uimsg::kMsgsCleared, "")));
  EXPECT_EQ(got[1].second, echoed[0].second);
  EXPECT_EQ(got[3].second.substr(8, 1), bytes({ChatMsg::Audit}));

  // Inactive: heard no more.
  b.heard();
  module()->extension().setActive(&b.conn, false);
  module()->extension().setActive(&b.conn, false);
  ui.send(uimsg::kSendPending, bytes({1}));
  EXPECT_TRUE(b.heard().empty());
  EXPECT_EQ(a.heard().size(), 1u);
  module()->extension().setActive(&a.conn, false);
}

TEST_F(ChatModule, WhatAViewersMessagesMayDo) {
  start();
  Viewer v(""), noPerms(nullptr);
  activate(v);
  const std::string longest(kMaxTextLength, 'x');
  EXPECT_TRUE(fromViewer(v, shortStr("ViewerMsg") + str(longest)));
  ASSERT_EQ(ui.take().size(), 1u);
  EXPECT_THROW(fromViewer(v, shortStr("ViewerMsg") + str(longest + "x")), plat::Exception);
  EXPECT_THROW(fromViewer(v, shortStr("AuditMsg") + str(longest + "x")), plat::Exception);
  // Unknown names, and anything of a session without permissions, are consumed unread.
  EXPECT_TRUE(fromViewer(v, shortStr("Bogus") + str("ignored")));
  EXPECT_TRUE(fromViewer(noPerms, shortStr("ViewerMsg") + str("hi")));
  EXPECT_TRUE(fromViewer(noPerms, "\xff"));
  EXPECT_TRUE(ui.take().empty());
  EXPECT_EQ(module()->history().msgs().size(), 1u);
  // A longer text from the desktop goes out as its first 4096 bytes.
  ui.send(uimsg::kSendMessage, str(std::string(kMaxTextLength, 'y')));
  EXPECT_EQ(module()->history().msgs().size(), 2u);
  module()->extension().sendServerMsg((longest + "zz").c_str());
  const std::vector<std::string> heard = v.heard();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].size(), 10 + 4 + longest.size());
  EXPECT_TRUE(heard[1] == shortStr("ServerMsg") + str(longest));
  module()->extension().setActive(&v.conn, false);
  // Nobody active: nothing to send to, and no failure.
  module()->extension().sendServerMsg("to nobody");
  module()->extension().sendPending(true);
}

// Bad bytes a viewer sends are repaired into three bytes each: the text sent on and saved is cut
// before the character that would pass the limit, and the saved history reads back the same.
TEST_F(ChatModule, ARepairedTextIsCutToWholeCharacters) {
  start();
  Viewer v("");
  activate(v);
  EXPECT_TRUE(
      fromViewer(v, shortStr("ViewerMsg") + str("ab" + std::string(kMaxTextLength - 2, '\xff'))));
  const Msgs added = ui.take();
  ASSERT_EQ(added.size(), 1u);
  const std::string text = added[0].second.substr(13);
  EXPECT_EQ(added[0].second.substr(9, 4), bytes({0, 0, 0x0f, 0xfe}));
  EXPECT_EQ(text.size(), 4094u);
  EXPECT_TRUE(plat::isValidUtf8(text.c_str()));
  const std::string state = saved();
  EXPECT_EQ(state, bytes({0, 0, 0, 1}) + added[0].second);
  module()->extension().setActive(&v.conn, false);
}

TEST_F(ChatModule, EveryChatMessageCountsAsActivity) {
  plat::ManualClock clock;
  plat::test::ParamSetting idle("IdleTimeout", "10");
  start();
  svr::testing::Viewer v(*core.getServer());
  v.handshake();
  svr::SConn* conn = core.getServer()->connections().back();
  for (int i = 0; i < 3; ++i) {
    clock.advanceMs(6000);
    svr::testing::Viewer::pump();
    ASSERT_FALSE(v.closed);
    EXPECT_TRUE(fromConn(conn, shortStr("ViewerPendingMessage") + bytes({1})));
  }
  EXPECT_FALSE(v.closed);
  int typing = 0;
  for (const auto& [name, body] : ui.take())
    typing += name == uimsg::kPendingChanged;
  EXPECT_EQ(typing, 3);
  clock.advanceMs(10000);
  svr::testing::Viewer::pump();
  EXPECT_TRUE(v.closed);
}

TEST_F(ChatModule, TheHistoryIsSavedAfterEachMessageAndRestoredOnStart) {
  start();
  EXPECT_EQ(saved(), "<none>");
  ui.send(uimsg::kReplay, "");
  EXPECT_EQ(ui.take(), (Msgs{{uimsg::kMsgsCleared, ""}}));
  ui.send(uimsg::kSendMessage, str("one"));
  Viewer v("");
  fromViewer(v, shortStr("ViewerMsg") + str("two"));
  const Msgs added = ui.take();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(saved(), bytes({0, 0, 0, 2}) + added[0].second + added[1].second);

  // A server started again shows the same conversation, and the user interface hears it then
  // (or later through a replay).
  feature->attachCore(&core, false);
  ASSERT_EQ(module(), nullptr);
  feature->attachCore(&core, true);
  ASSERT_NE(module(), nullptr);
  EXPECT_EQ(ui.take(), (Msgs{{uimsg::kMsgsCleared, ""}, added[0], added[1]}));
  EXPECT_EQ(saved(), bytes({0, 0, 0, 2}) + added[0].second + added[1].second)
      << "a restore saves nothing";
  ui.send(uimsg::kReplay, "");
  EXPECT_EQ(ui.take(), (Msgs{{uimsg::kMsgsCleared, ""}, added[0], added[1]}));
}

// A burst the viewer's connection reads at once: each message carries the time it arrived, not
// the time the history of all before it was on disk, and the history is saved once it is in.
TEST_F(ChatModule, ABurstIsStampedAsItArrivesAndSavedOnceItIsIn) {
  start();
  Viewer v("");
  constexpr int kBurst = 20;
  for (int i = 0; i < kBurst; ++i) {
    const std::string payload = shortStr("ViewerMsg") + str("Message " + std::to_string(i));
    rdr::MemInStream in(payload.data(), static_cast<int>(payload.size()));
    module()->extension().processMsg(in, &v.conn);
  }
  const Msgs added = ui.take();
  ASSERT_EQ(added.size(), size_t(kBurst));
  ASSERT_FALSE(store.began.empty());
  for (const auto& [name, body] : added)
    EXPECT_LE(timeOf(body), store.began[0]);
  EXPECT_EQ(store.began.size(), 1u);
  std::string all;
  for (const auto& [name, body] : added)
    all += body;
  EXPECT_EQ(saved(), bytes({0, 0, 0, kBurst}) + all);

  // One that arrives as the server stops is saved as the module goes.
  const std::string payload = shortStr("ViewerMsg") + str("Last");
  rdr::MemInStream in(payload.data(), static_cast<int>(payload.size()));
  module()->extension().processMsg(in, &v.conn);
  feature->attachCore(&core, false);
  EXPECT_EQ(saved().substr(0, 4 + all.size()), bytes({0, 0, 0, kBurst + 1}) + all);
}

TEST_F(ChatModule, ADamagedSavedHistoryKeepsWhatCouldBeRead) {
  const std::string one = record(1, ChatMsg::Local, "kept");
  const struct {
    std::string blob;
    size_t kept;
  } cases[] = {
      {bytes({0, 0, 0, 0}), 0},
      {bytes({0x80, 0, 0, 0}) + one, 0},  // top bit: empty, nothing more read
      {bytes({0, 0, 0, 2}) + one + one.substr(0, 10), 1},
      {bytes({0, 0, 0, 2}) + one + record(2, 1, "").substr(0, 9) + bytes({0, 0, 0x10, 1}), 1},
      {bytes({0xFF, 0xFF}), 0},
  };
  start();
  for (const auto& c : cases) {
    store.save(SModuleChat2::kStateName, c.blob.data(), static_cast<int>(c.blob.size()));
    feature->attachCore(&core, false);
    feature->attachCore(&core, true);
    ASSERT_NE(module(), nullptr);
    EXPECT_EQ(module()->history().msgs().size(), c.kept) << ::testing::PrintToString(c.blob);
    const Msgs got = ui.take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].first, uimsg::kMsgsCleared);
    EXPECT_EQ(got.size(), c.kept + 1);
  }
  // An empty history saves as four zero bytes.
  rdr::MemOutStream out;
  module()->serializeOut(out);
  EXPECT_EQ(contents(out), bytes({0, 0, 0, 0}));
}

TEST_F(ChatModule, TheHistoryKeepsTheNewestMessages) {
  // A saved history longer than the cap comes back as its newest messages.
  rdr::MemOutStream blob;
  const uint32_t n = Chat2History::kMaxMsgs + 3;
  blob.writeU32(n);
  for (uint32_t i = 0; i < n; ++i)
    ChatMsg(i, ChatMsg::Viewer, plat::String(std::to_string(i).c_str())).writeTo(blob);
  store.save(SModuleChat2::kStateName, blob.data(), static_cast<int>(blob.length()));
  start();
  const auto& msgs = module()->history().msgs();
  ASSERT_EQ(msgs.size(), Chat2History::kMaxMsgs);
  EXPECT_STREQ(msgs.front()->text.c_str(), "3");

  // Each new one drops the oldest, and the saved form follows.
  ui.send(uimsg::kSendMessage, str("newest"));
  ASSERT_EQ(msgs.size(), Chat2History::kMaxMsgs);
  EXPECT_STREQ(msgs.front()->text.c_str(), "4");
  EXPECT_STREQ(msgs.back()->text.c_str(), "newest");
  const std::string state = saved();
  rdr::MemInStream in(state.data(), static_cast<int>(state.size()));
  EXPECT_EQ(in.readU32(), Chat2History::kMaxMsgs);
  EXPECT_STREQ(ChatMsg::readFrom(in)->text.c_str(), "4");
}

}  // namespace
}  // namespace chat2

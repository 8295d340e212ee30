// The user-interface process's module framework and its end of the server's link: the server
// core's own writer (and the bytes of the core's golden start-up) read back field by field, also
// one byte at a time, and the feature list and broadcasts as the modules see them.

#include <sui/SUiModule.h>
#include <sui/ServerComms.h>

#include <score/UiComms.h>
#include <score/UiMsgs.h>

#include <io/FdManager.h>
#include <io/testing/FeedIo.h>
#include <plat/String.h>
#include <plat/tests/SourceRoot.h>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace sui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A connection that keeps what is written on it.
struct WireIo : io::testing::FeedIo {
  WireIo() : io::testing::FeedIo(-1) { out = &written; }
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(written.data()), written.length());
  }
  // length() is not const.
  mutable rdr::MemOutStream written;
};

std::string featureText(const FeatureMap& features) {
  std::string text;
  for (const auto& [name, flags] : features)
    text += " " + name + ":" + char('0' + flags.enabled) + char('0' + flags.switchedOn);
  return text;
}

// Every callback as one line.
struct Recorder : ServerComms::Callback {
  void desktopStarted(bool started) override { add("desktopStarted ", started); }
  void addRemConn(const score::ConnectionInfo& c, bool added) override {
    std::string text;
    for (const plat::String* s :
         {&c.userName, &c.description, &c.peerName, &c.localEndpoint, &c.permissions, &c.extra})
      text += std::string(s->c_str() ? s->c_str() : "") + "|";
    add("addRemConn " + text, added);
  }
  void updateFeatures(const FeatureMap& features) override {
    lines.push_back("updateFeatures" + featureText(features));
  }
  void showStatusDialog() override { lines.push_back("showStatusDialog"); }
  void showOptions(const char* page) override {
    lines.push_back(std::string("showOptions ") + (page ? page : "(null)"));
  }
  void setServerExe(const char* name) override {
    lines.push_back(std::string("setServerExe ") + name);
  }
  void add(const std::string& text, bool flag) { lines.push_back(text + (flag ? "1" : "0")); }

  std::vector<std::string> lines;
};

class ServerLink : public ::testing::Test {
 protected:
  ServerLink() { server.accept(feed); }

  // What the server core's writer puts on the wire.
  std::string written(const std::function<void(score::UiCommsWriter&)>& write) {
    io::MsgIpc ui(nullptr, "Ui", false, false);
    auto* wire = new WireIo;
    ui.accept(wire);
    score::UiCommsWriter writer(&ui);
    write(writer);
    return wire->bytes();
  }
  // Delivers bytes chunk by chunk, then the end.
  std::vector<std::string> read(const std::string& bytes, size_t chunk) {
    feed->feedAll(bytes, chunk, [this] { return server.connected(); });
    return recorder.lines;
  }

  io::FdManager loop;
  io::MsgIpc server{nullptr, "server", false, true};
  io::testing::FeedIo* feed = new io::testing::FeedIo(-1);
  Recorder recorder;
  ServerComms comms{&server, &recorder};
};

TEST_F(ServerLink, ReadsEachOfTheCoresMessagesWholeAlsoOneByteAtATime) {
  score::ConnectionInfo conn;
  conn.userName = "tech";
  conn.description = "cloud";
  conn.peerName = "viewer-1";
  conn.localEndpoint = "127.0.0.1::5900";
  conn.permissions = "fdv";
  conn.extra = "x";
  score::SFeatureState twice;
  twice.set("Chat", false, true);
  twice.set("Audio", true, true);
  const std::string bytes = written([&](score::UiCommsWriter& w) {
    w.desktopStarted(true);
    w.addRemConn(conn, true);
    w.addRemConn(score::ConnectionInfo(), false);
    w.updateFeatures(twice);
    w.updateFeatures(score::SFeatureState());
    w.showStatusDialog();
    w.showOptions(nullptr);
    w.showOptions("security");
    w.setServerExe("nimbrel");
    // Not part of this link: skipped by the channel.
    w.updatePrivacyStatus(true);
    w.desktopStarted(false);
  });
  for (size_t chunk : {bytes.size(), size_t(1)}) {
    recorder.lines.clear();
    EXPECT_THAT(
        read(bytes, chunk),
        ElementsAre("desktopStarted 1", "addRemConn tech|cloud|viewer-1|127.0.0.1::5900|fdv|x|1",
                    "addRemConn ||||||0", "updateFeatures Audio:11 Chat:01", "updateFeatures",
                    "showStatusDialog", "showOptions (null)", "showOptions security",
                    "setServerExe nimbrel", "desktopStarted 0"))
        << "chunk " << chunk;
    if (chunk != 1) {
      // The end closed the channel: the next round on a new connection.
      feed = new io::testing::FeedIo(-1);
      server.accept(feed);
    }
  }
}

TEST_F(ServerLink, TheLastFlagsOfANameTwiceWin) {
  const std::string name = score::uimsg::kUpdateFeatures;
  std::string body = char(name.size()) + name + std::string("\0\2", 2);
  body += std::string("\1A\1\1", 4) + std::string("\1A\0\1", 4);
  const std::string frame = std::string{char(0x80), char(body.size())} + body;
  EXPECT_THAT(read(frame, frame.size()), ElementsAre("updateFeatures A:01"));
}

// The bytes the server core wrote when its user interface started (the score library's golden
// file, checked there by an independent reader): the same features and desktop state here.
TEST_F(ServerLink, ReadsTheCoresGoldenStartUp) {
  std::ifstream in(std::string(NB_SOURCE_ROOT) + "/libs/score/tests/golden/ui_started.txt");
  std::string line, hex, expected;
  while (std::getline(in, line)) {
    if (line.rfind("bytes ", 0) == 0)
      hex = line.substr(6);
    else if (line.rfind("updateFeatures ", 0) == 0 || line.rfind("desktopStarted ", 0) == 0)
      expected += line + "\n";
  }
  ASSERT_FALSE(hex.empty());
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::string got;
  for (const std::string& l : read(bytes, 7)) {
    // The reader's notation: flags as digits, the desktop's byte in hex.
    if (l.rfind("desktopStarted ", 0) == 0)
      got += "desktopStarted 0" + l.substr(15) + "\n";
    else
      got += "updateFeatures " + l.substr(15) + "\n";
  }
  EXPECT_EQ(got, expected);
}

// Records the calls of its module in one shared log.
struct LogModule : SUiModule {
  LogModule(const char* name, SUiModuleMgr* app, std::vector<std::string>* log)
      : SUiModule(name, app), log(log) {}
  void notify7() override {
    log->push_back(std::string(name()) + " features");
    if (onNotify) onNotify();
  }
  void desktopStarted(bool started) override {
    log->push_back(std::string(name()) + (started ? " started" : " stopped"));
  }
  std::vector<std::string>* log;
  std::function<void()> onNotify;
};

struct App : SUiModuleMgr {
  io::MsgIpc* serverChannel() override { return nullptr; }
  ServerComms* serverComms() override { return nullptr; }
};

TEST(SUiModuleMgr, FeatureListIsReplacedWholeAndOnlyItsEnabledFlagCounts) {
  App app;
  std::vector<std::string> log;
  LogModule a("A", &app, &log);
  EXPECT_FALSE(app.isFeatureEnabled("Chat"));
  app.updateFeatures({{"Chat", {true, true}}, {"Audio", {false, true}}});
  EXPECT_TRUE(app.isFeatureEnabled("Chat"));
  EXPECT_FALSE(app.isFeatureEnabled("Audio"));
  EXPECT_FALSE(app.isFeatureEnabled(nullptr));
  app.updateFeatures({{"Audio", {true, false}}});
  EXPECT_FALSE(app.isFeatureEnabled("Chat"));
  EXPECT_TRUE(app.isFeatureEnabled("Audio"));
  // Its own map again: kept, and the modules hear of it.
  app.updateFeatures(app.features());
  EXPECT_TRUE(app.isFeatureEnabled("Audio"));
  EXPECT_THAT(log, ElementsAre("A features", "A features", "A features"));
}

TEST(SUiModuleMgr, BroadcastsGoInOrderOfConstructionAndNeverToADestroyedModule) {
  App app;
  std::vector<std::string> log;
  auto* first = new LogModule("Clipboard", &app, &log);
  auto* second = new LogModule("Chat", &app, &log);
  LogModule twin("Clipboard", &app, &log);
  EXPECT_EQ(app.findModule("Clipboard"), first);
  EXPECT_EQ(app.findModule("Chat"), second);
  EXPECT_EQ(app.findModule("chat"), nullptr);

  app.broadcastDesktopStarted(true);
  EXPECT_THAT(log, ElementsAre("Clipboard started", "Chat started", "Clipboard started"));

  // The first deletes the second while the broadcast runs, then itself leaves.
  log.clear();
  first->onNotify = [&] { delete second; };
  app.updateFeatures({});
  EXPECT_THAT(log, ElementsAre("Clipboard features", "Clipboard features"));
  delete first;
  EXPECT_EQ(app.findModule("Clipboard"), &twin);
  EXPECT_EQ(app.modules().size(), 1u);
  log.clear();
  app.broadcastDesktopStarted(false);
  EXPECT_THAT(log, ElementsAre("Clipboard stopped"));
}

}  // namespace
}  // namespace sui

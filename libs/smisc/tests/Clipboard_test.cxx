// Clipboard both ways between a viewer and the user-interface side's clipboard (on a private X
// server, with xclip as the local program): a viewer's text goes to the user interface and never
// to the desktop, the user interface's texts reach the viewers also when split over frames and
// deliveries, and a length over the cap ends the channel instead of being believed.

#include <plat/tests/Skip.h>
#include <smisc/Clipboard.h>
#include <smisc/Features.h>

#include <score/tests/CoreFixture.h>

#include <svr/tests/ServerFixture.h>

#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <os/tests/Xvfb.h>

#include <gmock/gmock.h>

namespace smisc {
namespace {

using score::test::UiPeer;
using svr::testing::Viewer;
using ::testing::ElementsAre;

// One frame of a message on the wire.
std::string frame(const std::string& payload, bool last) {
  const size_t n = payload.size();
  return std::string{char((last ? 0x80 : 0) | n >> 8), char(n & 0xff)} + payload;
}

// The start of a "serverCutText" message: its name, then the text's length.
std::string serverCutText(uint32_t length) {
  return std::string(1, char(13)) + "serverCutText" + Viewer::be32(length);
}

// Writes raw bytes on the user interface's end of the channel.
void sendRaw(UiPeer& peer, const std::string& bytes) {
  rdr::OutStream* out = peer.channel.io()->getOutStream();
  out->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  out->flush();
  peer.pump();
}

class ClipboardTest : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  ClipboardTest() {
    new SFeatureClipboard(&manager);
    attach();
    viewer.handshake();
    ui.take();
  }

  UiPeer ui{core};
  svr::testing::Viewer viewer{*core.getServer()};
};

// The notifications of the user-interface side, as given.
struct Notifications : ui::Notifier {
  std::unique_ptr<Notification> newNfn(const NfnParams& request) override {
    texts.push_back(request.text);
    return std::make_unique<Notification>();
  }
  std::vector<std::string> texts;
};

// The user-interface side with the local clipboard on a private X server.
class UiClipboardTest : public ClipboardTest {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    if (x.run("command -v xclip >/dev/null") != 0) GTEST_SKIP() << plat::test::needsTool("xclip");
    // The server says clipboard exchange is wanted; nothing runs until the desktop started.
    core.updateStatus();
    ui.pump();
    EXPECT_FALSE(uiSide.monitoring());
    uiSide.setDesktopStarted(true);
    EXPECT_TRUE(uiSide.monitoring());
    viewer.take();
    sync();
  }
  bool run(const std::function<bool()>& done, int ms = plat::test::kWaitCapMs) {
    return io::test::runUntilReal(loop, done, ms);
  }
  // What the viewer got since the last take, after a turn of the loop.
  std::string fromServer() {
    svr::testing::Viewer::pump();
    return viewer.take();
  }
  void copyLocally(const std::string& text) {
    ASSERT_EQ(x.run("printf " + text + " | xclip -i -selection clipboard &"), 0);
  }
  // Waits until the monitor's thread listens (a copy made before would go unseen): copies
  // markers until the viewer gets one, then waits for the last one.
  void sync() {
    std::string got, marker;
    for (int i = 0; got.find("ready") == std::string::npos; ++i) {
      ASSERT_LT(i, 5);
      marker = "ready" + std::to_string(i);
      copyLocally(marker);
      run([&] { return (got += fromServer()).find("ready") != std::string::npos; }, 3000);
    }
    ASSERT_TRUE(run([&] {
      got += fromServer();
      return got.size() >= marker.size() &&
             got.compare(got.size() - marker.size(), marker.size(), marker) == 0;
    }));
  }

  os::testing::Xvfb x;
  Notifications notifications;
  SUiClipboard uiSide{&ui.channel, x.display(), &notifications};
};

TEST_F(UiClipboardTest, BothWays) {
  viewer.cutText("from viewer");
  ASSERT_TRUE(run([&] {
    return x.output("timeout 5 xclip -o -selection clipboard 2>/dev/null") == "from viewer";
  }));
  EXPECT_TRUE(desktop.takeEvents().empty());

  std::string got;
  copyLocally("local");
  ASSERT_TRUE(run([&] { return !(got += fromServer()).empty(); }));
  EXPECT_EQ(got, std::string("\x03\0\0\0\0\0\0\x05local", 13));

  uiSide.setDesktopStarted(false);
  EXPECT_FALSE(uiSide.monitoring());
}

// A local text over the cap never reaches the viewers, and the user is told.
TEST_F(UiClipboardTest, TooLongTextIsRefusedVisibly) {
  svr::testing::ParamSetting cap("_MaxClipboardIpcLength", "8");
  loc::LocaleSetter en("en");
  copyLocally("0123456789");
  ASSERT_TRUE(run([&] { return !notifications.texts.empty(); }));
  EXPECT_EQ(fromServer(), "");
  EXPECT_EQ(notifications.texts[0],
            "Copied text not shared\nThe text you copied (10 bytes) is longer than the 8 bytes "
            "that can be shared with the technician.");
}

TEST_F(ClipboardTest, SplitFramesAndEmptyText) {
  const std::string text(40000, 'x');
  const std::string payload = serverCutText(40000) + text;
  std::string wire;
  for (size_t pos = 0; pos < payload.size(); pos += 32766) {
    const size_t n = std::min<size_t>(32766, payload.size() - pos);
    wire += frame(payload.substr(pos, n), pos + n == payload.size());
  }
  // Delivered in pieces that cut through headers and the length.
  for (size_t pos = 0; pos < wire.size(); pos += 7001)
    sendRaw(ui, wire.substr(pos, 7001));
  svr::testing::Viewer::pump();
  std::string got = viewer.take();
  ASSERT_EQ(got.size(), 8 + text.size());
  EXPECT_EQ(got.substr(4, 4), Viewer::be32(40000));
  EXPECT_EQ(got.substr(8), text);

  sendRaw(ui, frame(serverCutText(0), true));
  svr::testing::Viewer::pump();
  EXPECT_EQ(viewer.take(), std::string("\x03\0\0\0\0\0\0\0", 8));
  EXPECT_TRUE(ui.channel.connected());
}

TEST_F(ClipboardTest, OversizeOrNegativeLengthEndsTheChannel) {
  for (uint32_t length : {9u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(length);
    svr::testing::ParamSetting cap("_MaxClipboardIpcLength", "8");
    core.getUiIpc()->close(false);
    UiPeer peer(core);
    sendRaw(peer, frame(serverCutText(length) + "0123456789", true));
    EXPECT_FALSE(core.getUiIpc()->connected());
    svr::testing::Viewer::pump();
    EXPECT_EQ(viewer.take(), "");
  }
}

TEST_F(ClipboardTest, EnableFollowsTheServerParameters) {
  core.updateStatus();
  std::vector<std::string> flags;
  for (auto& [name, body] : ui.take())
    if (name == "enableClipboard") flags.push_back(body);
  svr::testing::ParamSetting accept("AcceptCutText", "0");
  svr::testing::ParamSetting send("SendCutText", "0");
  core.updateStatus();
  for (auto& [name, body] : ui.take())
    if (name == "enableClipboard") flags.push_back(body);
  EXPECT_THAT(flags, ElementsAre(std::string(1, '\1'), std::string(1, '\0')));
}

}  // namespace
}  // namespace smisc

// Clipboard both ways between a viewer and the user-interface side's clipboard: a viewer's
// text goes to the user interface and never to the desktop, the user interface's texts reach
// the viewers also when split over frames and deliveries, and a length over the cap ends the
// channel instead of being believed.

#include <smisc/Clipboard.h>
#include <smisc/Features.h>

#include <score/tests/CoreFixture.h>

#include <svr/tests/ServerFixture.h>

#include <gmock/gmock.h>

namespace smisc {
namespace {

using score::test::UiPeer;
using svr::testing::Viewer;
using ::testing::ElementsAre;

class FakeMonitor : public ClipboardMonitor {
 public:
  void enable(bool on) override { calls.push_back(on ? "enable" : "disable"); }
  void setText(const char* data, int length) override {
    calls.push_back("set " + std::string(data, length));
  }
  std::vector<std::string> calls;
};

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
  FakeMonitor monitor;
};

TEST_F(ClipboardTest, BothWaysThroughTheUserInterfaceSide) {
  SUiClipboard uiSide(&ui.channel, &monitor);
  // The server says clipboard exchange is wanted; nothing runs until the desktop started.
  core.updateStatus();
  ui.pump();
  EXPECT_TRUE(monitor.calls.empty());
  uiSide.setDesktopStarted(true);
  EXPECT_THAT(monitor.calls, ElementsAre("enable"));

  viewer.cutText("from viewer");
  ui.pump();
  EXPECT_THAT(monitor.calls, ElementsAre("enable", "set from viewer"));
  EXPECT_TRUE(desktop.takeEvents().empty());

  viewer.take();
  uiSide.clipboardChanged("local", 5);
  ui.pump();
  svr::testing::Viewer::pump();
  EXPECT_EQ(viewer.take(), std::string("\x03\0\0\0\0\0\0\x05local", 13));

  uiSide.setDesktopStarted(false);
  EXPECT_THAT(monitor.calls, ElementsAre("enable", "set from viewer", "disable"));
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

// The server's desktop over the agent and the agent's supervision, with agents in the test's
// own process and every delay on a manual clock: pictures and updates through shared memory,
// the last picture kept 3000 ms after a loss, then the message screen, a new launch 5000 ms
// after a failure (2000 ms after a launch that threw), and the 1000 ms guard of a refused
// pixel buffer.

#include <svr/tests/AgentFixture.h>

#include <plat/Configuration.h>

#include <string_view>
#include <utility>

namespace svr::test {
namespace {

namespace am = agentmsg;

uint32_t pixelAt(const rfb::PixelBuffer* pb, int x, int y) {
  int stride;
  const uint8_t* p = pb->getPixelsR(rfb::Rect(x, y, x + 1, y + 1), &stride);
  uint32_t v = 0;
  memcpy(&v, p, pb->getPf().bpp / 8);
  return v;
}

int countPixels(const rfb::PixelBuffer* pb, uint32_t value) {
  int n = 0;
  const rfb::Rect r = pb->getRect();
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x)
      n += pixelAt(pb, x, y) == value;
  return n;
}

uint32_t frameBackground(int k) {
  return testAgentFormat().pixelFromRGB(rfb::Colour(40 * k, 200 - 30 * k, 90), nullptr);
}

struct AgentDesktopTest : AgentFixture {
  // The screen a started desktop shows without an agent: white text on black.
  bool showsMessageScreen() {
    const rfb::PixelBuffer* pb = server.pb;
    const uint32_t white = pb->getPf().pixelFromRGB(rfb::Colour(255, 255, 255), nullptr);
    return pixelAt(pb, 0, 0) == 0 && countPixels(pb, white) > 50;
  }
  void connectAgent() {
    launcher.start(false);
    settle();
    ASSERT_TRUE(launcher.agent);
    ASSERT_EQ(launcher.connections, std::vector<bool>{true});
  }
};

TEST_F(AgentDesktopTest, WithoutAgentTheServerSeesTheMessageScreen) {
  desktop.start(&server);
  ASSERT_TRUE(server.pb);
  EXPECT_EQ(server.pb->getRect(), rfb::Rect(0, 0, 300, 200));
  EXPECT_TRUE(showsMessageScreen());
}

TEST_F(AgentDesktopTest, FramesTravelThroughSharedMemory) {
  desktop.start(&server);
  connectAgent();
  // The agent's buffer replaces the private one, and a request follows each update while the
  // server wants more: the whole series arrives, and one request stays pending.
  ASSERT_EQ(server.pb->getRect(), testAgentRect());
  EXPECT_EQ(launcher.agent->desktop.frame, kTestAgentFrames - 1);
  EXPECT_EQ(pixelAt(server.pb, 100, 100), frameBackground(kTestAgentFrames - 1));
  EXPECT_EQ(server.updates.size(), static_cast<size_t>(kTestAgentFrames - 1));
  EXPECT_EQ(launcher.agent->desktop.requests, kTestAgentFrames);
  EXPECT_TRUE(launcher.agent->proxy.wantsUpdate());

  desktop.keyEvent(0xff0d, true);
  settle();
  EXPECT_EQ(launcher.agent->desktop.keys, std::vector<uint32_t>{0xff0d});
}

TEST_F(AgentDesktopTest, LostAgentKeepsThePictureThenShowsTheMessageAndIsRelaunched) {
  desktop.start(&server);
  connectAgent();
  const rfb::PixelBuffer* shown = server.pb;
  const uint32_t last = frameBackground(kTestAgentFrames - 1);
  launcher.kill();
  settle();
  EXPECT_EQ(launcher.connections, (std::vector<bool>{true, false}));
  EXPECT_TRUE(launcher.restartPending());

  // The shared memory outlives the agent: the last picture stays for 3000 ms.
  size_t updates = server.updates.size();
  advance(2999);
  EXPECT_EQ(server.pb, shown);
  EXPECT_EQ(pixelAt(server.pb, 100, 100), last);
  EXPECT_EQ(server.updates.size(), updates);
  advance(1);
  EXPECT_TRUE(showsMessageScreen());
  ASSERT_EQ(server.updates.size(), updates + 1);
  EXPECT_TRUE(server.updates.back().changed == rfb::Region(testAgentRect()));

  // The new launch comes 5000 ms after the loss.
  EXPECT_EQ(launcher.launches, 1);
  advance(1999);
  EXPECT_EQ(launcher.launches, 1);
  advance(1);
  EXPECT_EQ(launcher.launches, 2);
  EXPECT_EQ(pixelAt(server.pb, 100, 100), last);  // the new agent's series ends alike
}

TEST_F(AgentDesktopTest, AgentBackWithin3000MsCancelsTheMessageScreen) {
  desktop.start(&server);
  connectAgent();
  // A second verified pipe replaces the first: "disconnected", then "connected".
  launcher.stop();
  launcher.start(false);
  settle();
  EXPECT_EQ(launcher.connections, (std::vector<bool>{true, false, true}));
  launcher.kill();
  settle();
  launcher.stop();
  launcher.start(false);
  settle();
  advance(3000);
  EXPECT_FALSE(showsMessageScreen());
}

TEST_F(AgentDesktopTest, WrongVersionIsRelaunchedAfter5000Ms) {
  launcher.behaviour = TestLauncher::kBadVersion;
  launcher.start(false);
  settle();
  EXPECT_TRUE(launcher.connections.empty());
  EXPECT_TRUE(launcher.restartPending());
  advance(4999);
  EXPECT_EQ(launcher.launches, 1);
  advance(1);
  EXPECT_EQ(launcher.launches, 2);
}

TEST_F(AgentDesktopTest, SilentAgentIsGivenUpAfter5000MsAndRelaunched5000MsLater) {
  launcher.behaviour = TestLauncher::kSilent;
  launcher.start(false);
  settle();
  advance(4999);
  EXPECT_FALSE(launcher.restartPending());
  advance(1);
  EXPECT_TRUE(launcher.restartPending());
  advance(4999);
  EXPECT_EQ(launcher.launches, 1);
  advance(1);
  EXPECT_EQ(launcher.launches, 2);
  EXPECT_TRUE(launcher.connections.empty());
}

TEST_F(AgentDesktopTest, LaunchThatThrowsIsRetriedAfter2000Ms) {
  launcher.behaviour = TestLauncher::kThrow;
  launcher.start(false);
  EXPECT_EQ(launcher.launches, 1);
  advance(1999);
  EXPECT_EQ(launcher.launches, 1);
  advance(1);
  EXPECT_EQ(launcher.launches, 2);
  // Two failures in a row re-arm the one timer: no second agent.
  launcher.behaviour = TestLauncher::kProxy;
  advance(2000);
  EXPECT_EQ(launcher.launches, 3);
  EXPECT_FALSE(launcher.restartPending());
}

TEST_F(AgentDesktopTest, PixelBufferWithoutSharedMemoryStartsTheGuard) {
  desktop.start(&server);
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  ASSERT_TRUE(launcher.raw);
  rdr::FramedOutStream& os = launcher.raw->writeMsg(am::kSetPixelBuffer);
  rfb::PixelFormat::rgb888().write(os);
  rfb::Rect(0, 0, 64, 48).write(os);
  os.writeU32(64);
  os.writeU8(0);  // "the mapping you have": there is none
  os.endMsg(true);
  settle();
  EXPECT_EQ(launcher.connections, std::vector<bool>{true});
  advance(999);
  EXPECT_EQ(launcher.connections, std::vector<bool>{true});
  advance(1);
  EXPECT_EQ(launcher.connections, (std::vector<bool>{true, false}));
  EXPECT_TRUE(launcher.restartPending());
}

TEST_F(AgentDesktopTest, BlankRegionAndCursor) {
  desktop.start(&server);
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  ASSERT_TRUE(launcher.raw);
  am::writeRegionMsg(*launcher.raw, am::kSetBlankRegion, rfb::Region(rfb::Rect(0, 0, 40, 40)));
  am::writeSetCursorPos(*launcher.raw, rfb::Point(10, 10));  // inside: not passed on
  am::writeSetCursorPos(*launcher.raw, rfb::Point(50, 10));
  am::writeRegionMsg(*launcher.raw, am::kSetBlankRegion, rfb::Region(rfb::Rect(0, 0, 10, 10)));
  settle();
  EXPECT_EQ(server.positions, std::vector<rfb::Point>{rfb::Point(50, 10)});
  // Shrinking the blank area reports the old one as changed, so it is sent again.
  ASSERT_GE(server.updates.size(), 2u);
  EXPECT_TRUE(server.updates.back().changed == rfb::Region(rfb::Rect(0, 0, 40, 40)));
  EXPECT_TRUE(desktop.blankRegion() == rfb::Region(rfb::Rect(0, 0, 10, 10)));
  EXPECT_EQ(pixelAt(server.pb, 5, 5), 0u);
}

TEST_F(AgentDesktopTest, ABlankRegionArrivingInPiecesIsReadWhole) {
  desktop.start(&server);
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  ASSERT_TRUE(launcher.raw);
  // 60000 rectangles, some 480 KB: more than the socket holds, so it arrives in pieces.
  std::vector<rfb::Rect> rects;
  for (int y = 0; y < 200; y += 2)
    for (int x = 0; x < 1200; x += 2)
      rects.emplace_back(x, y, x + 1, y + 1);
  const rfb::Region dots = rfb::Region::fromRects(rects);
  am::writeRegionMsg(*launcher.raw, am::kSetBlankRegion, dots);
  settle();
  EXPECT_TRUE(desktop.blankRegion() == dots);
  EXPECT_EQ(launcher.connections, std::vector<bool>{true});
}

TEST_F(AgentDesktopTest, ClosedWhenStoppedUpdatesAreReadAndDropped) {
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  rfb::UpdateInfo ui;
  ui.changed = rfb::Region(rfb::Rect(0, 0, 5, 5));
  am::writeFbUpdate(*launcher.raw, ui);
  am::writeNoFields(*launcher.raw, am::kBell);
  settle();
  EXPECT_TRUE(server.updates.empty());
  EXPECT_EQ(server.bells, 0);
  EXPECT_EQ(launcher.connections, std::vector<bool>{true});
}

// What a scripted agent receives of the viewers' input, update requests and stops, as text.
struct InputRecorder : io::MsgIpc::Reader {
  explicit InputRecorder(io::MsgIpc& agent) {
    for (const char* name : {am::kKeyEvent, am::kPointerEvent, am::kFbUpdateRequest, am::kStop})
      agent.addReader(name, this);
  }
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    const std::string_view n(name);
    if (n == am::kKeyEvent) {
      am::KeyEvent k = am::readKeyEvent(body);
      got.push_back("key " + std::to_string(k.keysym) + (k.down ? " down" : " up"));
    } else if (n == am::kPointerEvent) {
      am::PointerEvent p = am::readPointerEvent(body);
      got.push_back("ptr " + std::to_string(p.pos.x) + "," + std::to_string(p.pos.y) + " " +
                    std::to_string(p.buttonMask) + (p.relative ? " rel" : ""));
    } else {
      got.emplace_back(name);
    }
    return true;
  }
  std::vector<std::string> take() { return std::exchange(got, {}); }
  std::vector<std::string> got;
};

// Input waits for the agent's "inputDone", so an update request overtakes a backlog of it; of
// the waiting pointer events only those that change the buttons, and the newest of each run of
// moves, go on (a relative run adds up). "stop" follows the backlog: without a desktop the
// agent would drop it.
TEST_F(AgentDesktopTest, InputWaitsForTheAgentAndMovesCoalesce) {
  desktop.start(&server);
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  ASSERT_TRUE(launcher.raw);
  InputRecorder agent(*launcher.raw);
  settle();
  agent.take();

  for (int i = 0; i < AgentInputQueue::kMaxInFlight; ++i)
    desktop.keyEvent(100, i % 2 == 0);
  for (int i = 1; i <= 100; ++i)
    desktop.pointerEvent(rfb::Point(i, i), 0, false);
  desktop.keyEvent(120, true);
  desktop.keyEvent(120, false);
  for (int i = 5; i <= 50; ++i)
    desktop.pointerEvent(rfb::Point(i, i), 1, false);
  for (int i = 0; i < 10; ++i)
    desktop.pointerEvent(rfb::Point(2, -3), 1, true);
  desktop.pointerEvent(rfb::Point(50, 50), 0, false);
  desktop.fbUpdateRequest();
  settle();
  std::vector<std::string> got = agent.take();
  ASSERT_EQ(got.size(), size_t{AgentInputQueue::kMaxInFlight} + 1);
  EXPECT_EQ(got.back(), "fbUpdateRequest");

  desktop.stop();
  settle();
  EXPECT_EQ(agent.take(),
            (std::vector<std::string>{"ptr 1,1 0", "ptr 100,100 0", "key 120 down", "key 120 up",
                                      "ptr 5,5 1", "ptr 50,50 1", "ptr 2,-3 1 rel",
                                      "ptr 18,-27 1 rel", "ptr 50,50 0", "stop"}));
}

// The desktop is full while kMaxInFlight events are on the pipe, and the server hears once the
// agent has freed room; what is given meanwhile waits in order. A lost agent takes what waits
// with it.
TEST_F(AgentDesktopTest, InputBacklogIsBounded) {
  desktop.start(&server);
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  ASSERT_TRUE(launcher.raw);
  constexpr int kInFlight = AgentInputQueue::kMaxInFlight;
  for (int i = 0; i < kInFlight - 1; ++i)
    desktop.keyEvent(100, i % 2 == 0);
  EXPECT_FALSE(desktop.inputFull());
  desktop.keyEvent(100, false);
  EXPECT_TRUE(desktop.inputFull());
  for (int i = 0; i < 10; ++i)
    desktop.keyEvent(101, i % 2 == 0);
  settle();
  EXPECT_EQ(desktop.input().queued(), 10);

  am::writeInputDone(*launcher.raw, 5);
  settle();
  EXPECT_TRUE(desktop.inputFull());
  EXPECT_EQ(desktop.input().queued(), 5);
  EXPECT_EQ(server.inputRooms, 0);
  am::writeInputDone(*launcher.raw, kInFlight);
  settle();
  EXPECT_FALSE(desktop.inputFull());
  EXPECT_EQ(server.inputRooms, 1);
  EXPECT_EQ(desktop.input().queued(), 0);
  EXPECT_EQ(desktop.input().inFlight(), 5);
  // An agent that claims more than it was sent frees no more than was sent.
  am::writeInputDone(*launcher.raw, 1u << 31);
  settle();
  EXPECT_EQ(desktop.input().inFlight(), 0);
  EXPECT_EQ(server.inputRooms, 1);

  for (int i = 0; i < kInFlight + 3; ++i)
    desktop.keyEvent(100, i % 2 == 0);
  launcher.kill();
  settle();
  EXPECT_EQ(desktop.input().queued(), 0);
  EXPECT_EQ(desktop.input().inFlight(), 0);
  EXPECT_EQ(server.inputRooms, 2);
}

// The real agent-side proxy answers what it handled: a long series of keys arrives whole.
TEST_F(AgentDesktopTest, KeysBeyondWhatMayBeOnThePipeArriveInOrder) {
  desktop.start(&server);
  connectAgent();
  std::vector<uint32_t> sent;
  for (uint32_t k = 0; k < 500; ++k) {
    desktop.keyEvent(0x20 + k, true);
    sent.push_back(0x20 + k);
  }
  ASSERT_TRUE(waitWhileGrowing([&] { return launcher.agent->desktop.keys.size(); }, sent.size()));
  EXPECT_EQ(launcher.agent->desktop.keys, sent);
}

TEST_F(AgentDesktopTest, ClipboardFloodWaitsBoundedAndTheLatestTextArrives) {
  launcher.behaviour = TestLauncher::kRaw;
  launcher.start(false);
  settle();
  ASSERT_TRUE(launcher.raw);
  struct Texts : io::MsgIpc::Reader {
    am::BlobReader blob;
    std::vector<std::string> got;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      if (!blob.read(body)) return false;
      got.emplace_back(reinterpret_cast<const char*>(blob.data().data), blob.data().length);
      blob.reset();
      return true;
    }
  } texts;
  launcher.raw->addReader(am::kClientCutText, &texts);

  // The agent reads nothing while a viewer sends 100 texts of 256 KiB.
  constexpr int kText = 256 * 1024;
  std::string last;
  int mostUnsent = 0;
  for (int i = 0; i < 100; ++i) {
    last = std::string(kText, char('a' + i % 26)) + std::to_string(i);
    desktop.clientCutText({last.data(), static_cast<int>(last.size())});
    mostUnsent = std::max(mostUnsent, desktop.channel().unsentBytes());
  }
  EXPECT_LE(mostUnsent, SDesktopAgent::kMaxUnsentToAgent + kText + 64);

  // Once the agent reads, the waiting text follows what went before; the ones it replaced
  // never go.
  ASSERT_TRUE(waitFor([&] { return !texts.got.empty() && texts.got.back() == last; }));
  EXPECT_LT(texts.got.size(), 100u);
  EXPECT_EQ(launcher.connections, std::vector<bool>{true});
}

}  // namespace
}  // namespace svr::test

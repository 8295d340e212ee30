// Updates, cursor and input of the server's connections, decoded from the bytes a version 3.8
// viewer receives in Raw encoding.

#include <svr/tests/ServerFixture.h>

#include <rfb/Cursor.h>

#include <loc/LocaleSetter.h>
#include <plat/ManualClock.h>

#include <algorithm>
#include <optional>

namespace svr::testing {
namespace {

constexpr uint32_t kRed = 0x00ff0000, kBlue = 0x000000ff, kGrey = 0x00808080;

class UpdateTest : public ServerTest {
 protected:
  UpdateTest() { desktop.pb.fillRect(desktop.pb.getRect(), kGrey); }

  // Handshake and the first full update.
  void connect(Viewer& v, std::vector<int32_t> encodings = {rfb::encodingRaw}) {
    v.handshake();
    v.setEncodings(encodings);
    v.requestUpdate(desktop.pb.getRect(), false);
    auto ups = v.updates();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(regionOf(ups[0]), rfb::Region(desktop.pb.getRect()));
  }
  static rfb::Region regionOf(const std::vector<RectMsg>& rects, int encoding = 0) {
    rfb::Region r;
    for (const RectMsg& m : rects)
      if (m.encoding == encoding) r.unite(m.r);
    return r;
  }
  // Every Raw pixel of the update equals the desktop's.
  void expectDesktopPixels(const std::vector<RectMsg>& rects) {
    for (const RectMsg& m : rects) {
      if (m.encoding != rfb::encodingRaw) continue;
      for (int y = m.r.y1; y < m.r.y2; ++y)
        for (int x = m.r.x1; x < m.r.x2; ++x) {
          uint32_t p;
          memcpy(&p, m.data.data() + ((y - m.r.y1) * m.r.width() + (x - m.r.x1)) * 4, 4);
          ASSERT_EQ(p, desktop.pb.getPixel(rfb::Point(x, y))) << x << "," << y;
        }
    }
  }
};

TEST_F(UpdateTest, IncrementalUpdatesCarryOnlyWhatChanged) {
  Viewer v(server);
  connect(v);
  v.requestUpdate(desktop.pb.getRect(), true);
  EXPECT_TRUE(v.updates().empty());  // nothing changed: the request waits
  desktop.fill(rfb::Rect(10, 10, 20, 14), kRed);
  Viewer::pump();
  auto ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(rfb::Rect(10, 10, 20, 14)));
  expectDesktopPixels(ups[0]);
  // Only the requested part goes out; the rest waits for the next request.
  desktop.fill(rfb::Rect(0, 0, 64, 2), kBlue);
  v.requestUpdate(rfb::Rect(0, 0, 8, 8), true);
  ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(rfb::Rect(0, 0, 8, 2)));
  v.requestUpdate(desktop.pb.getRect(), true);
  ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(rfb::Rect(8, 0, 64, 2)));
}

TEST_F(UpdateTest, ComparisonKeepsUnchangedPixelsOffTheWire) {
  for (const char* compare : {"1", "0"}) {
    ParamSetting p("CompareFB", compare);
    Viewer v(server);
    connect(v);
    v.requestUpdate(desktop.pb.getRect(), true);
    desktop.fill(rfb::Rect(4, 4, 12, 12), kGrey);  // the same pixels again
    Viewer::pump();
    EXPECT_EQ(v.updates().size(), compare[0] == '1' ? 0u : 1u) << compare;
  }
}

TEST_F(UpdateTest, NonIncrementalRequestResendsWithoutCopies) {
  Viewer v(server);
  connect(v, {rfb::encodingCopyRect, rfb::encodingRaw});
  v.requestUpdate(rfb::Rect(0, 0, 16, 16), false);
  auto ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(rfb::Rect(0, 0, 16, 16)));
}

TEST_F(UpdateTest, MovedAreaGoesAsCopyRect) {
  Viewer v(server);
  connect(v, {rfb::encodingCopyRect, rfb::encodingRaw});
  // A first incremental update makes copies allowed again after the full one.
  desktop.fill(rfb::Rect(0, 0, 4, 4), kRed);
  v.requestUpdate(desktop.pb.getRect(), true);
  v.updates();
  desktop.fill(rfb::Rect(8, 8, 24, 24), kBlue);
  v.requestUpdate(desktop.pb.getRect(), true);
  v.updates();
  v.requestUpdate(desktop.pb.getRect(), true);
  // The window at (8, 8) moves by (20, 10).
  const rfb::Point delta(20, 10);
  const rfb::Rect dst = rfb::Rect(8, 8, 24, 24).translate(delta);
  desktop.server->updateChanged(desktop.move(rfb::Rect(8, 8, 24, 24), delta));
  Viewer::pump();
  auto ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0], rfb::encodingCopyRect), rfb::Region(dst));
  ASSERT_EQ(ups[0][0].encoding, rfb::encodingCopyRect);
  EXPECT_EQ(ups[0][0].data, Viewer::be16(8) + Viewer::be16(8));
}

TEST_F(UpdateTest, ResizeSendsDesktopSizeOrClosesViewersWithoutIt) {
  loc::LocaleSetter en("en");
  Viewer v(server, "resizable");
  connect(v, {rfb::encodingRaw, rfb::pseudoEncodingDesktopSize});
  Viewer old(server, "fixed");
  connect(old);
  desktop.pb.setSize(80, 60);
  desktop.pb.fillRect(desktop.pb.getRect(), kBlue);
  server.setPixelBuffer(&desktop.pb);
  Viewer::pump();
  EXPECT_TRUE(old.closed);
  EXPECT_EQ(listener.removedReasons.back(),
            "Client does not support desktop resize|NoDesktopResize|3");
  v.requestUpdate(rfb::Rect(0, 0, 80, 60), true);
  auto ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0], rfb::pseudoEncodingDesktopSize), rfb::Region(rfb::Rect(0, 0, 80, 60)));
  // Version 3 gets the whole new framebuffer.
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(rfb::Rect(0, 0, 80, 60)));
  expectDesktopPixels(ups[0]);
}

TEST_F(UpdateTest, RequestWhollyOutsideTheFramebufferCloses) {
  loc::LocaleSetter en("en");
  Viewer v(server);
  v.handshake();
  v.requestUpdate(rfb::Rect(100, 100, 110, 110), true);
  EXPECT_TRUE(v.closed);
  EXPECT_EQ(listener.removedReasons.back(), "Bad FramebufferUpdateRequest rect|BadFburRect|7");
}

TEST_F(UpdateTest, WithoutViewPermissionTheFramebufferIsBlack) {
  protocol.permissions = "kp";
  Viewer v(server);
  v.handshake();
  v.requestUpdate(desktop.pb.getRect(), false);
  auto ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  for (const RectMsg& m : ups[0])
    EXPECT_EQ(m.data, std::string(m.data.size(), '\0'));
  v.requestUpdate(desktop.pb.getRect(), true);
  desktop.fill(rfb::Rect(0, 0, 8, 8), kRed);
  Viewer::pump();
  EXPECT_TRUE(v.updates().empty());
  // Granted later: the whole framebuffer comes again with the real pixels.
  newest()->sessionWithPerms()->setPermissions(kdauth::Permissions("skp"));
  Viewer::pump();
  ups = v.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(desktop.pb.getRect()));
  expectDesktopPixels(ups[0]);
}

// --- cursor ----------------------------------------------------------------------------------

TEST_F(UpdateTest, CursorShapeForViewersThatDrawItRenderedForOthers) {
  Viewer shape(server, "shape");
  connect(shape, {rfb::encodingRaw, rfb::pseudoEncodingCursor});
  Viewer plain(server, "plain");
  connect(plain);
  rfb::ArrowCursor arrow(6, rfb::PixelFormat::rgb888Native(), nullptr);
  server.setCursorPos(rfb::Point(20, 20));
  shape.pointer(0, 20, 20);  // the viewer steers the pointer itself
  shape.requestUpdate(desktop.pb.getRect(), true);
  plain.requestUpdate(desktop.pb.getRect(), true);
  server.setCursorImage(&arrow);
  Viewer::pump();
  auto ups = shape.updates();
  ASSERT_EQ(ups.size(), 1u);
  ASSERT_EQ(ups[0].size(), 1u);
  EXPECT_EQ(ups[0][0].encoding, rfb::pseudoEncodingCursor);
  ups = plain.updates();
  ASSERT_EQ(ups.size(), 1u);
  const rfb::Rect cursorAt = arrow.image.getRect().translate(rfb::Point(20, 20));
  EXPECT_TRUE(regionOf(ups[0]).intersects(rfb::Region(cursorAt)));
  // The rendered cursor's pixels differ from the desktop's where the arrow is drawn.
  bool drawn = false;
  for (const RectMsg& m : ups[0]) {
    if (m.r != cursorAt.intersect(desktop.pb.getRect())) continue;
    for (size_t i = 0; i + 4 <= m.data.size(); i += 4)
      drawn |= m.data.substr(i, 4) != pixelBytes(kGrey);
  }
  EXPECT_TRUE(drawn);
  // The cursor moves: the old place is repainted from the desktop.
  plain.requestUpdate(desktop.pb.getRect(), true);
  server.setCursorPos(rfb::Point(40, 30));
  Viewer::pump();
  ups = plain.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_TRUE(regionOf(ups[0]).intersects(rfb::Region(cursorAt)));
}

// A viewer that pipelines requests is read a share at a time: another viewer's request, sent
// after the whole pipeline, is answered while the first has had at most a couple of its turns,
// and each turn's requests are answered by one update rather than one each.
TEST_F(UpdateTest, PipelinedRequestsCoalesceAndLeaveOthersServed) {
  // Turns end by count only: on a loaded machine the time budget would split them.
  plat::ManualClock clock;
  Viewer greedy(server, "greedy"), other(server, "other");
  connect(greedy);
  connect(other);
  constexpr int kRequests = 1000;
  std::string pipeline;
  for (int i = 0; i < kRequests; ++i)
    pipeline += clientmsg::updateRequest(0, 0, 64, 48, false);
  greedy.write(pipeline);
  other.write(clientmsg::updateRequest(8, 8, 16, 16, false));
  for (int turn = 0; turn < 20 && other.received.empty(); ++turn)
    io::testing::MemIo::turn();
  auto ups = other.updates();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(regionOf(ups[0]), rfb::Region(rfb::Rect(8, 8, 24, 24)));
  size_t greedyUpdates = greedy.updates().size();
  EXPECT_LE(greedyUpdates, 2u);

  for (int turn = 0; turn < 200; ++turn)
    io::testing::MemIo::turn();
  greedyUpdates += greedy.updates().size();
  EXPECT_GE(greedyUpdates, size_t{kRequests / SConn::kMaxMsgsPerTurn});
  EXPECT_LE(greedyUpdates, size_t{kRequests / SConn::kMaxMsgsPerTurn + 2});
  // Every request was read: one more is answered at once.
  greedy.requestUpdate(rfb::Rect(0, 0, 8, 8), false);
  EXPECT_EQ(greedy.updates().size(), 1u);
}

// A viewer that stops reading right after one request whose update backs its socket up asks
// for nothing more, and without keep-alive nothing else comes back to it: the watch on the
// socket starts with that update, so the viewer is closed once the keep-alive time has passed.
TEST_F(UpdateTest, ViewerThatStopsReadingAfterOneLargeUpdateIsClosed) {
  plat::ManualClock clock;
  ParamSetting noKeepAlive("KeepAliveInterval", "0");
  ParamSetting response("KeepAliveResponseTimeout", "10");
  desktop.pb.setSize(640, 480);  // 1.2 MB in Raw
  {
    Viewer v(server);
    v.handshake();
    v.setEncodings({rfb::encodingRaw});
    auto* serverEnd = dynamic_cast<io::testing::MemIo*>(newest()->io());
    ASSERT_TRUE(serverEnd);
    serverEnd->setWindow(64 * 1024);
    v.end->setHandler(&v, false);
    v.requestUpdate(desktop.pb.getRect(), false);
    ASSERT_GT(newest()->io()->getOutStream()->bytesPending(), SConn::kMaxUnsentBytes);
    // The interval a connection without keep-alive counts, and the response time-out.
    clock.advanceMs((60 + 10) * 1000 - 1);
    Viewer::pump();
    ASSERT_EQ(server.connections().size(), 1u);
    clock.advanceMs(1);
    Viewer::pump();
    EXPECT_TRUE(server.connections().empty());
  }
  // The connections finish closing while the manual clock still runs their timers.
  Viewer::pump();
}

// --- input -----------------------------------------------------------------------------------

TEST_F(ServerTest, InputIsGatedBySettingsAndPermissions) {
  struct Case {
    const char* permissions;
    const char* param;  // set to 0
    std::vector<std::string> expected;
  } cases[] = {
      {"d", nullptr, {"key 61 down", "key 61 up", "ptr 3,4 1", "ptr 5,6 0", "cut hello"}},
      {"s", nullptr, {}},
      {"sk", nullptr, {"key 61 down", "key 61 up"}},
      {"d", "AcceptKeyEvents", {"ptr 3,4 1", "ptr 5,6 0", "cut hello"}},
      {"d", "AcceptPointerEvents", {"key 61 down", "key 61 up", "cut hello"}},
      {"d", "AcceptCutText", {"key 61 down", "key 61 up", "ptr 3,4 1", "ptr 5,6 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.permissions << " " << (c.param ? c.param : ""));
    std::optional<ParamSetting> off;
    if (c.param) off.emplace(c.param, "0");
    protocol.permissions = c.permissions;
    Viewer v(server);
    v.handshake();
    v.key(0x62, false);  // never pressed: not passed on
    v.key(0x61, true);
    v.key(0x61, false);
    v.pointer(1, 3, 4);
    v.pointer(0, 5, 6);
    v.cutText("hello");
    EXPECT_EQ(desktop.takeEvents(), c.expected);
  }
}

// While the desktop takes no more input, a viewer's keys and pointer wait in order (moves
// coalesce) and the rest of what it sends is still read and answered.
TEST_F(ServerTest, ViewerWhoseInputWaitsIsStillServed) {
  Viewer typist(server, "typist");
  typist.handshake();
  typist.setEncodings({rfb::encodingRaw});
  desktop.full = true;
  typist.send(clientmsg::key(0x61, true) + clientmsg::pointer(0, 1, 1) +
              clientmsg::pointer(0, 2, 2) + clientmsg::pointer(0, 3, 3) +
              clientmsg::key(0x61, false) + clientmsg::cutText("hello"));
  typist.requestUpdate(rfb::Rect(0, 0, 8, 8), false);
  EXPECT_EQ(typist.updates().size(), 1u);
  EXPECT_EQ(desktop.takeEvents(), std::vector<std::string>{"cut hello"});
  EXPECT_EQ(newest()->heldInput(), 4);
  desktop.full = false;
  server.inputRoom();
  EXPECT_EQ(desktop.takeEvents(),
            (std::vector<std::string>{"key 61 down", "ptr 1,1 0", "ptr 3,3 0", "key 61 up"}));
  EXPECT_EQ(newest()->heldInput(), 0);
}

// A viewer that floods keys is read no further once kMaxHeldInput wait, until half of them
// have gone; none is lost or reordered.
TEST_F(ServerTest, FloodingViewerIsReadNoFurtherWhileItsInputWaits) {
  constexpr int kMax = SConn::kMaxHeldInput;
  Viewer v(server);
  v.handshake();
  v.setEncodings({rfb::encodingRaw});
  desktop.full = true;
  std::string keys;
  std::vector<std::string> expected;
  for (int i = 0; i < kMax + 100; ++i) {
    keys += clientmsg::key(0x100 + i, true);
    expected.push_back("key " + FakeDesktop::hex(0x100 + i) + " down");
  }
  v.send(keys);
  for (int i = 0; i < 100 && newest()->heldInput() < kMax; ++i)
    Viewer::pump();
  EXPECT_EQ(newest()->heldInput(), kMax);
  v.requestUpdate(rfb::Rect(0, 0, 8, 8), false);
  EXPECT_TRUE(v.updates().empty()) << "unread behind the keys";
  // Room for half less one: still not read.
  desktop.full = false;
  desktop.room = kMax / 2 - 1;
  server.inputRoom();
  Viewer::pump();
  EXPECT_EQ(newest()->heldInput(), kMax / 2 + 1);
  desktop.room = -1;
  server.inputRoom();
  Viewer::pump();
  EXPECT_EQ(v.updates().size(), 1u);
  EXPECT_EQ(desktop.takeEvents(), expected);
}

// The waiting input of several viewers goes on an event of each in turn.
TEST_F(ServerTest, WaitingInputGoesOnAViewerAtATime) {
  Viewer a(server, "a"), b(server, "b");
  a.handshake();
  b.handshake();
  desktop.full = true;
  a.send(clientmsg::key(0x61, true) + clientmsg::key(0x62, true) + clientmsg::key(0x63, true));
  b.send(clientmsg::key(0x71, true) + clientmsg::key(0x72, true));
  desktop.full = false;
  desktop.room = 3;
  server.inputRoom();
  std::vector<std::string> events = desktop.takeEvents();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"key 61 down", "key 71 down", "key 72 down"}));
  desktop.room = -1;
  server.inputRoom();
  events = desktop.takeEvents();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"key 62 down", "key 63 down"}));
}

// Keys let go while others still wait: what waits is dropped, so nothing is pressed again.
TEST_F(ServerTest, KeysReleasedWhileInputWaitsStayReleased) {
  ParamSetting priority("LocalInputPriorityTime", "1000");
  Viewer v(server);
  v.handshake();
  v.key(0x61, true);
  desktop.full = true;
  v.key(0x62, true);
  v.pointer(0, 5, 5);
  server.localInput();
  desktop.full = false;
  server.inputRoom();
  v.key(0x62, false);
  EXPECT_EQ(desktop.takeEvents(), (std::vector<std::string>{"key 61 down", "key 61 up"}));
}

// The input of a viewer that leaves goes with it: what waits is dropped, and the keys it holds at
// the desktop are let go.
TEST_F(ServerTest, HeldKeysAreReleasedWhenTheViewerGoes) {
  {
    Viewer v(server);
    v.handshake();
    v.key(0x61, true);
    v.key(0xffe3, true);
    desktop.takeEvents();
    desktop.full = true;
    v.key(0x62, true);
  }
  Viewer::pump();
  EXPECT_EQ(desktop.takeEvents(), (std::vector<std::string>{"key 61 up", "key ffe3 up"}));
}

TEST_F(ServerTest, IsoLeftTabIsShiftTab) {
  Viewer v(server);
  v.handshake();
  v.key(0xfe20, true);
  v.key(0xfe20, false);
  EXPECT_EQ(desktop.takeEvents(),
            (std::vector<std::string>{"key ffe1 down", "key ff09 down", "key ffe1 up",
                                      "key ffe1 down", "key ff09 up", "key ffe1 up"}));
  v.key(0xffe1, true);
  desktop.takeEvents();
  v.key(0xfe20, true);
  EXPECT_EQ(desktop.takeEvents(), std::vector<std::string>{"key ff09 down"});
}

TEST_F(ServerTest, OneViewerDrivesThePointerWhileItHoldsAButton) {
  Viewer a(server, "a"), b(server, "b");
  a.handshake();
  b.handshake();
  a.pointer(1, 10, 10);
  b.pointer(0, 50, 50);  // discarded: a holds a button
  a.pointer(0, 12, 12);
  b.pointer(0, 51, 51);
  EXPECT_EQ(desktop.takeEvents(),
            (std::vector<std::string>{"ptr 10,10 1", "ptr 12,12 0", "ptr 51,51 0"}));
}

TEST_F(ServerTest, LocalInputTakesPriority) {
  plat::ManualClock clock;
  for (const char* ms : {"0", "500"}) {
    ParamSetting p("LocalInputPriorityTime", ms);
    Viewer v(server);
    v.handshake();
    v.key(0x61, true);
    v.pointer(1, 5, 5);
    desktop.takeEvents();
    server.localInput();
    v.pointer(1, 6, 6);
    if (ms[0] == '0') {
      EXPECT_EQ(desktop.takeEvents(), std::vector<std::string>{"ptr 6,6 1"});
      continue;
    }
    // Held keys and buttons are released; remote input waits until the time has passed.
    EXPECT_EQ(desktop.takeEvents(), (std::vector<std::string>{"key 61 up", "ptr 5,5 0"}));
    clock.advanceMs(500);
    Viewer::pump();
    v.pointer(1, 7, 7);
    EXPECT_EQ(desktop.takeEvents(), std::vector<std::string>{"ptr 7,7 1"});
  }
  // The connections finish closing while the manual clock still runs their timers.
  Viewer::pump();
}

TEST_F(ServerTest, ClipboardAndBellToTheViewer) {
  for (const char* permissions : {"d", "s"}) {
    protocol.permissions = permissions;
    Viewer v(server);
    v.handshake();
    server.serverCutText({"hi", 2});
    server.bell();
    Viewer::pump();
    std::string expected = permissions[0] == 'd'
                               ? std::string("\x03\0\0\0\0\0\0\x02hi", 10) + std::string(1, '\x02')
                               : std::string(1, '\x02');
    EXPECT_EQ(v.take(), expected) << permissions;
  }
  ParamSetting off("SendCutText", "0");
  protocol.permissions = "d";
  Viewer v(server);
  v.handshake();
  server.serverCutText({"hi", 2});
  Viewer::pump();
  EXPECT_EQ(v.take(), "");
}

TEST_F(ServerTest, ServerPreferredEncodingOnlyWhenTheViewerListsIt) {
  ParamSetting p("ServerPreferredEncoding", "Hextile");
  Viewer v(server, "with");
  v.handshake();
  v.setEncodings({rfb::encodingRaw, rfb::encodingHextile});
  EXPECT_EQ(newest()->currentEncoding, rfb::encodingHextile);
  Viewer w(server, "without");
  w.handshake();
  w.setEncodings({rfb::encodingRaw});
  EXPECT_EQ(newest()->currentEncoding, rfb::encodingRaw);
}

}  // namespace
}  // namespace svr::testing

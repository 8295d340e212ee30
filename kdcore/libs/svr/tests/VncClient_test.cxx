// A real RFB viewer, libvncclient, against the server over TCP on loopback: after every scripted
// change of the fake desktop its decoded framebuffer equals the desktop, for each lossless
// encoding and several client pixel formats; incremental updates carry only what changed, a
// moved area arrives as CopyRect, and a resize as a new framebuffer size.

#include <svr/tests/Loopback.h>
#include <svr/tests/ScriptedViewer.h>
#include <svr/tests/ServerFixture.h>

#include <io/FdManager.h>

#include <rfb/rfbclient.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

namespace svr::testing {
namespace {

class VncClientTest : public ::testing::TestWithParam<const char*> {
 protected:
  VncClientTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    desktop.pb.fillRect(desktop.pb.getRect(), 0x00406080);
    EXPECT_NE(listener.port, 0);
  }
  ~VncClientTest() override {
    script.stop = true;
    if (viewer.joinable()) viewer.join();
    server.reset();
    for (int i = 0; i < 10; ++i)
      manager.getMessage(nullptr, 0);
  }

  void startViewer(const ClientFormat& format, const char* encodings) {
    clientPf = format.pf;
    expectDesktop();
    viewer = std::thread(viewerThread, &script, listener.port, format, encodings);
  }
  // Tells a running desktop's server that everything changed.
  void reportAll() {
    if (!desktop.server) return;
    rfb::UpdateInfo u;
    u.changed = rfb::Region(desktop.pb.getRect());
    desktop.server->updateChanged(u);
  }
  // The desktop as the viewer should show it, for the next step.
  void expectDesktop() { script.expect(desktop.pb, clientPf); }
  // Runs the server's loop until the viewer shows the step's framebuffer.
  bool waitForViewer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !script.failed) {
      listener.acceptInto(*server);
      manager.getMessage(nullptr, 5);
      if (script.atStep()) return true;
    }
    return false;
  }

  io::FdManager manager;
  FakeDesktop desktop{rfb::Rect(0, 0, 200, 150)};
  std::unique_ptr<SServerRfb> server = std::make_unique<SServerRfb>("vnc", &desktop);
  NoneProtoFactory protocol{"d"};
  Script script;
  std::thread viewer;
  rfb::PixelFormat clientPf;
  LoopbackListener listener;
};

// A scene with flat areas, gradients and noise, so every tile kind of the encoders appears.
void paintScene(rfb::ManagedPixelBuffer& pb, uint32_t seed) {
  const rfb::Rect r = pb.getRect();
  pb.fillRect(r, 0x00203040);
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1 + r.width() / 2; x < r.x2; ++x) {
      seed = seed * 1103515245 + 12345;
      pb.fillRect(rfb::Rect(x, y, x + 1, y + 1),
                  y < r.height() / 2 ? (seed >> 8) & 0xffffff : uint32_t(x * 3) << 8 | y);
    }
  pb.fillRect(rfb::Rect(10, 10, 60, 40), 0x00ff0000);
  pb.fillRect(rfb::Rect(20, 90, 80, 100), 0x0000ff00);
}

TEST_P(VncClientTest, DecodedFramebufferFollowsTheDesktop) {
  const bool runLength = !strcmp(GetParam(), "trle") || !strcmp(GetParam(), "zrle");
  for (const ClientFormat& format : kFormats) {
    SCOPED_TRACE(::testing::Message() << GetParam() << " " << format.name);
    // libvncclient 0.9.14 places the three bytes of a big-endian 24-in-32 CPIXEL one byte off
    // (the server sends the least significant three, as the protocol says; the protocol
    // library's own decoder checks that form).
    if (runLength && format.pf.bigEndian) continue;
    // A fresh viewer per format.
    script.stop = true;
    if (viewer.joinable()) viewer.join();
    script.stop = false;
    script.failed = false;
    paintScene(desktop.pb, 7);
    reportAll();
    startViewer(format, GetParam());
    ASSERT_TRUE(waitForViewer()) << "first update";
    // A small change: the update carries only the changed area (encoder tiles at most).
    desktop.fill(rfb::Rect(100, 70, 110, 80), 0x00ffff00);
    expectDesktop();
    ASSERT_TRUE(waitForViewer()) << "change";
    EXPECT_LE(script.updatedArea.load(), 64 * 64 * 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, VncClientTest,
                         ::testing::Values("raw", "hextile", "trle", "zrle"));

TEST_F(VncClientTest, MovedAreaAsCopyRectAndResize) {
  paintScene(desktop.pb, 3);
  startViewer(kFormats[0], "copyrect zrle");
  ASSERT_TRUE(waitForViewer());
  // One incremental update first: copies are allowed from then on.
  desktop.fill(rfb::Rect(0, 0, 8, 8), 0x00112233);
  expectDesktop();
  ASSERT_TRUE(waitForViewer());
  const rfb::Point delta(30, 20);
  const rfb::UpdateInfo u = desktop.move(rfb::Rect(10, 10, 90, 70), delta);
  expectDesktop();
  desktop.server->updateChanged(u);
  ASSERT_TRUE(waitForViewer());
  EXPECT_GE(script.copyRects.load(), 1);
  // The desktop grows: the viewer gets the new size and the new pixels.
  desktop.pb.setSize(240, 180);
  paintScene(desktop.pb, 5);
  server->setPixelBuffer(&desktop.pb);
  expectDesktop();
  ASSERT_TRUE(waitForViewer());
}

// A TCP peer that goes before answering the greeting ends its blacklist attempt under the
// address it began with, after its io::Io is gone; the next viewer is served as usual.
TEST_F(VncClientTest, PeerGoneBeforeTheGreeting) {
  for (int i = 0; i < 2; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener.port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    for (int n = 0; n < 50 && server->connections().empty(); ++n) {
      listener.acceptInto(*server);
      manager.getMessage(nullptr, 5);
    }
    ASSERT_EQ(server->connections().size(), 1u);
    close(s);
    for (int n = 0; n < 200 && !server->connections().empty(); ++n)
      manager.getMessage(nullptr, 5);
    EXPECT_TRUE(server->connections().empty());
  }
  paintScene(desktop.pb, 9);
  startViewer(kFormats[0], "raw");
  EXPECT_TRUE(waitForViewer());
}

// A viewer that stops reading beside one that reads: the stuck one's unsent output stays
// bounded while its requests pile up, the other is served on, and the stuck one is closed once
// its socket has taken nothing for the keep-alive time.
TEST_F(VncClientTest, ViewerThatStopsReadingHoldsUpOnlyItself) {
  ParamSetting interval("KeepAliveInterval", "8");
  ParamSetting response("KeepAliveResponseTimeout", "2");
  paintScene(desktop.pb, 11);
  reportAll();
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(listener.port));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto turn = [&] {
    listener.acceptInto(*server);
    manager.getMessage(nullptr, 5);
  };
  // The handshake is read while the server's loop turns; afterwards nothing is.
  auto take = [&](size_t n) {
    std::string got;
    for (int i = 0; i < 2000 && got.size() < n; ++i) {
      turn();
      char buf[256];
      const ssize_t k = recv(s, buf, std::min(sizeof buf, n - got.size()), MSG_DONTWAIT);
      if (k > 0) got.append(buf, size_t(k));
    }
    return got;
  };
  auto put = [&](const std::string& bytes) {
    ASSERT_EQ(send(s, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  };
  ASSERT_EQ(take(12).size(), 12u);
  put("RFB 003.008\n");
  ASSERT_EQ(take(2), std::string("\1\1", 2));
  put(std::string("\1", 1));
  ASSERT_EQ(take(4), std::string(4, '\0'));
  put(std::string("\1", 1));
  const std::string init = take(24);
  ASSERT_EQ(init.size(), 24u);
  take(static_cast<uint8_t>(init[23]));
  ASSERT_EQ(server->connections().size(), 1u);
  const SConn* stuck = server->connections().front();
  put(std::string("\2\0\0\1\0\0\0\0", 8));  // SetEncodings: Raw
  const std::string request("\3\0\0\0\0\0\0\xc8\0\x96", 10);
  std::string requests;
  for (int i = 0; i < 2000; ++i)
    requests += request;
  put(requests);

  const int frameBytes = 200 * 150 * 4 + 16;
  int mostUnsent = 0;
  auto stuckAlive = [&] {
    const auto& conns = server->connections();
    return std::find(conns.begin(), conns.end(), stuck) != conns.end();
  };
  auto watch = [&] {
    if (stuckAlive())
      mostUnsent = std::max(mostUnsent, stuck->io()->getOutStream()->bytesPending());
  };
  // The stuck viewer's output backs up first: it goes on asking (a turn's requests get one
  // update) until the socket holds what it takes.
  for (int i = 0; i < 4000 && mostUnsent <= SConn::kMaxUnsentBytes; ++i) {
    put(request);
    turn();
    watch();
  }
  ASSERT_GT(mostUnsent, SConn::kMaxUnsentBytes);
  startViewer(kFormats[0], "raw");
  ASSERT_TRUE(waitForViewer()) << "first update";
  EXPECT_TRUE(stuckAlive());
  desktop.fill(rfb::Rect(100, 70, 140, 90), 0x00ffff00);
  expectDesktop();
  ASSERT_TRUE(waitForViewer()) << "change";
  watch();
  EXPECT_LE(mostUnsent, SConn::kMaxUnsentBytes + frameBytes);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (stuckAlive() && std::chrono::steady_clock::now() < deadline) {
    turn();
    watch();
  }
  EXPECT_FALSE(stuckAlive());
  EXPECT_LE(mostUnsent, SConn::kMaxUnsentBytes + frameBytes);
  close(s);
}

}  // namespace
}  // namespace svr::testing

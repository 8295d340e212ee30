// A real RFB viewer, libvncclient, against the server over TCP on loopback: after every scripted
// change of the fake desktop its decoded framebuffer equals the desktop, for each lossless
// encoding and several client pixel formats; incremental updates carry only what changed, a
// moved area arrives as CopyRect, and a resize as a new framebuffer size.

#include <svr/tests/Loopback.h>
#include <svr/tests/ServerFixture.h>

#include <rfb/TransPixelBuffer.h>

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

struct ClientFormat {
  const char* name;
  rfb::PixelFormat pf;
};

const ClientFormat kFormats[] = {
    {"bgrx32", rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 0, 8, 16)},
    {"rgb565", rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0)},
    {"bgr233", rfb::PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6)},
    {"xrgb32be", rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)},
};

// What the viewer thread shares with the test: the expected framebuffer of the current step and
// the viewer's progress.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;          // set by the test
  int reached = 0;       // set by the viewer once its framebuffer matched step
  std::string expected;  // client-format bytes of the step
  int width = 0, height = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  // Received in the current step.
  std::atomic<int64_t> updatedArea{0};
  std::atomic<int> copyRects{0};
};

Script* scriptOf(rfbClient* cl) {
  return static_cast<Script*>(rfbClientGetClientData(cl, nullptr));
}

void gotUpdate(rfbClient* cl, int, int, int w, int h) {
  scriptOf(cl)->updatedArea += int64_t{w} * h;
}

void gotCopyRect(rfbClient* cl, int sx, int sy, int w, int h, int dx, int dy) {
  scriptOf(cl)->copyRects++;
  const int bpp = cl->format.bitsPerPixel / 8;
  const int stride = cl->width * bpp;
  // Rows in the order that reads an overlapping source before it is overwritten.
  for (int i = 0; i < h; ++i) {
    const int row = dy > sy ? h - 1 - i : i;
    memmove(cl->frameBuffer + (dy + row) * stride + dx * bpp,
            cl->frameBuffer + (sy + row) * stride + sx * bpp, size_t(w) * bpp);
  }
}

// Whether the viewer's framebuffer shows the expected colours. Bits outside the colour channels
// (the fourth byte of a depth-24 pixel) are the viewer's own.
bool sameColours(rfbClient* cl, const std::string& expected) {
  const rfbPixelFormat& f = cl->format;
  const int bpp = f.bitsPerPixel / 8;
  const uint32_t channels = uint32_t(f.redMax) << f.redShift |
                            uint32_t(f.greenMax) << f.greenShift |
                            uint32_t(f.blueMax) << f.blueShift;
  uint8_t byteMask[4];
  for (int i = 0; i < bpp; ++i)
    byteMask[i] = static_cast<uint8_t>(channels >> (8 * (f.bigEndian ? bpp - 1 - i : i)));
  for (size_t i = 0; i < expected.size(); ++i)
    if ((cl->frameBuffer[i] ^ uint8_t(expected[i])) & byteMask[i % bpp]) return false;
  return true;
}

void viewerThread(Script* script, int port, ClientFormat format, const char* encodings) {
  rfbClient* cl = rfbGetClient(8, 3, 4);
  rfbClientSetClientData(cl, nullptr, script);
  const rfb::PixelFormat& pf = format.pf;
  cl->format.bitsPerPixel = static_cast<uint8_t>(pf.bpp);
  cl->format.depth = static_cast<uint8_t>(pf.depth);
  cl->format.bigEndian = pf.bigEndian;
  cl->format.trueColour = 1;
  cl->format.redMax = static_cast<uint16_t>(pf.redMax);
  cl->format.greenMax = static_cast<uint16_t>(pf.greenMax);
  cl->format.blueMax = static_cast<uint16_t>(pf.blueMax);
  cl->format.redShift = static_cast<uint8_t>(pf.redShift);
  cl->format.greenShift = static_cast<uint8_t>(pf.greenShift);
  cl->format.blueShift = static_cast<uint8_t>(pf.blueShift);
  cl->appData.encodingsString = encodings;
  cl->appData.useRemoteCursor = FALSE;
  cl->canHandleNewFBSize = TRUE;
  cl->GotFrameBufferUpdate = gotUpdate;
  cl->GotCopyRect = gotCopyRect;
  free(cl->serverHost);
  cl->serverHost = strdup("127.0.0.1");
  cl->serverPort = port;
  if (!rfbInitClient(cl, nullptr, nullptr)) {  // frees the client on failure
    script->failed = true;
    return;
  }
  while (!script->stop) {
    const int n = WaitForMessage(cl, 20000);
    if (n < 0 || (n > 0 && !HandleRFBServerMessage(cl))) {
      script->failed = true;
      break;
    }
    std::lock_guard<std::mutex> lock(script->mutex);
    if (script->reached == script->step) continue;
    const size_t size = size_t(cl->width) * cl->height * (cl->format.bitsPerPixel / 8);
    if (cl->width == script->width && cl->height == script->height &&
        size == script->expected.size() && sameColours(cl, script->expected)) {
      script->reached = script->step;
      script->changed.notify_all();
    }
  }
  // The framebuffer is the application's to free.
  free(cl->frameBuffer);
  cl->frameBuffer = nullptr;
  rfbClientCleanup(cl);
}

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
  void expectDesktop() {
    rfb::TransPixelBuffer t;
    t.setSource(&desktop.pb);
    t.setPf(clientPf);
    const rfb::Rect r = desktop.pb.getRect();
    std::string bytes(size_t(r.area()) * (clientPf.bpp / 8), '\0');
    t.getImage(bytes.data(), r);
    std::lock_guard<std::mutex> lock(script.mutex);
    script.expected = bytes;
    script.width = r.width();
    script.height = r.height();
    script.updatedArea = 0;
    script.copyRects = 0;
    ++script.step;
  }
  // Runs the server's loop until the viewer shows the step's framebuffer.
  bool waitForViewer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !script.failed) {
      listener.acceptInto(*server);
      manager.getMessage(nullptr, 5);
      std::lock_guard<std::mutex> lock(script.mutex);
      if (script.reached == script.step) return true;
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

}  // namespace
}  // namespace svr::testing

// The server's desktop over the agent with the fuzzer as the agent: arbitrary frames after a
// verified pipe, delivered in chunks whose sizes come from the input, to a started desktop, and
// "monitorsUpdated" to the server's monitor selection. Descriptors come from a fake
// shared-memory provider: a token names a fresh memory file whose size and seals the token
// chooses. Faulty input must close the channel, never assert or touch memory it should not.

#include <svr/AgentMsgs.h>
#include <svr/SDesktopAgent.h>
#include <svr/tests/AgentFeedIo.h>

#include <io/MsgIpc.h>
#include <os/AppInfo.h>
#include <plat/TimerManager.h>
#include <rfb/Cursor.h>
#include <rfb/UpdateTracker.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

namespace am = svr::agentmsg;

// Reads every pixel the desktop hands over, so a buffer that lies about its memory shows.
class Server : public svr::SServer {
 public:
  void setPixelBuffer(const rfb::PixelBuffer* p) override {
    pb = p;
    touch(p ? p->getRect() : rfb::Rect());
  }
  void setColourMapEntries(int, int) override {}
  void serverCutText(rfb::WireText text) override {
    for (int i = 0; i < text.length; ++i)
      sum += static_cast<uint8_t>(text.data[i]);
  }
  void bell() override {}
  bool wantsUpdate() override { return true; }
  void desktopFailure(const plat::Exception&) override {}
  void closeClients(const rfb::ConnClose&) override {}
  void updateChanged(const rfb::UpdateInfo& u) override {
    touch(u.changed.extents());
    touch(u.copied.extents());
  }
  void setCursorImage(const rfb::Cursor* c) override {
    if (c) touchBuffer(c->image, c->image.getRect());
  }
  void setCursorPos(rfb::Point) override {}
  void setDesktopName(const char*) override {}

  void touch(const rfb::Rect& r) {
    if (pb) touchBuffer(*pb, r.intersect(pb->getRect()));
  }
  void touchBuffer(const rfb::PixelBuffer& b, const rfb::Rect& r) {
    if (r.isEmpty()) return;
    int stride;
    const uint8_t* p = b.getPixelsR(r, &stride);
    const int bpp = b.getPf().bpp / 8;
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width() * bpp; ++x)
        sum += p[(static_cast<size_t>(y) * stride) * bpp + x];
  }

  const rfb::PixelBuffer* pb = nullptr;
  unsigned sum = 0;
};

struct Setup {
  Setup() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  plat::TimerManager timers;
  int chunk = 1 + data[0] % 64;
  svr::SDesktopAgent desktop(nullptr);
  Server server;
  desktop.start(&server);
  struct Monitors : io::MsgIpc::Reader {
    am::MonitorsUpdatedReader reader;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      return reader.read(body);
    }
  } monitors;
  desktop.channel().addReader(am::kMonitorsUpdated, &monitors);
  auto* io = new svr::test::AgentFeedIo(2000);
  desktop.accept(io);
  io->feedAll(std::string(reinterpret_cast<const char*>(data + 1), size - 1), chunk,
              [&] { return desktop.channel().connected(); });
  desktop.stop();
  return 0;
}

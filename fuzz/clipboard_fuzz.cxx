// The clipboard readers of both sides ("serverCutText" on the server's "Ui" channel,
// "clientCutText" and "enableClipboard" on the user interface's), over arbitrary frames
// delivered in chunks whose sizes come from the input. Lengths over the cap end the channel.

#include <smisc/Clipboard.h>
#include <smisc/Features.h>

#include <score/KivServerCore.h>

#include <svr/SDesktop.h>

#include <io/testing/FeedIo.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class NullDesktop : public svr::SDesktop {
 public:
  void start(svr::SServer*) override {}
  void stop() override {}
  void fbUpdateRequest() override {}
  rfb::Rect getRect() override { return rfb::Rect(0, 0, 16, 16); }
};

class Owner : public score::KivServerCore::Callback {
 public:
  void quit() override {}
};

class NullMonitor : public smisc::ClipboardMonitor {
 public:
  void enable(bool) override {}
  void setText(const char*, int) override {}
};

struct Setup {
  Setup() {
    new smisc::SFeatureClipboard(&manager);
    manager.enableAll(true);
    manager.addCore(&core);
    core.setAttached();
  }
  score::ServerManager manager{0};
  NullDesktop desktop;
  Owner owner;
  score::KivServerCore core{&desktop, &owner, 0, 0};
  io::MsgIpc uiChannel{nullptr, "server", false, false};
  NullMonitor monitor;
  smisc::SUiClipboard uiSide{&uiChannel, &monitor};
};

void feed(io::MsgIpc* channel, const std::string& input, int chunk) {
  auto* io = new io::testing::FeedIo(300);
  channel->accept(io);
  for (size_t pos = 0; pos <= input.size() && channel->connected(); pos += chunk) {
    if (pos < input.size())
      io->feed.feed(input.substr(pos, chunk));
    else
      io->feed.end();
    io->handler->ioReadable(io);
  }
  channel->close(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const int chunk = 1 + (data[0] >> 1) % 64;
  feed(data[0] & 1 ? &setup->uiChannel : setup->core.getUiIpc(), input, chunk);
  return 0;
}

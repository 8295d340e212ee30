// The server core's reader of the user interface's requests on "Ui", over arbitrary frames
// delivered in chunks whose sizes come from the input.

#include <score/KivServerCore.h>
#include <score/SFeature.h>
#include <score/SModule.h>

#include <svr/SDesktop.h>

#include <io/testing/FeedIo.h>
#include <rfb/PixelFormat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

class Module : public score::SModule {
 public:
  using SModule::SModule;
};

class Feature : public score::SFeature {
 public:
  using SFeature::SFeature;
  score::SModule* newModule(score::SModuleMgr* core) override { return new Module(core); }
};

struct Setup {
  Setup() {
    new Feature("F", &manager);
    manager.enableAll(true);
    manager.addCore(&core);
    core.setAttached();
  }
  score::ServerManager manager{0};
  NullDesktop desktop;
  Owner owner;
  score::KivServerCore core{&desktop, &owner, 0, 0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size < 1) return 0;
  const int chunk = 1 + data[0] % 64;
  io::MsgIpc* channel = setup->core.getUiIpc();
  auto* io = new io::testing::FeedIo(300);
  channel->accept(io);
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t pos = 0; pos <= input.size() && channel->connected(); pos += chunk) {
    if (pos < input.size())
      io->feed.feed(input.substr(pos, chunk));
    else
      io->feed.end();
    io->handler->ioReadable(io);
  }
  channel->close(false);
  return 0;
}

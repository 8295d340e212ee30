// What the fuzz targets of the server core share: a desktop and an owner that do nothing, and
// the delivery of input to a channel in chunks over a fed connection.

#pragma once

#include <score/KivServerCore.h>
#include <score/SFeature.h>

#include <svr/SDesktop.h>

#include <io/testing/FeedIo.h>

#include <string>

namespace score::test {

class NullDesktop : public svr::SDesktop {
 public:
  void start(svr::SServer*) override {}
  void stop() override {}
  void fbUpdateRequest() override {}
  rfb::Rect getRect() override { return rfb::Rect(0, 0, 16, 16); }
};

class NullOwner : public score::KivServerCore::Callback {
 public:
  void quit() override {}
};

// The server manager and one core; attach switches the features registered so far on and
// attaches the core.
struct CoreSetup {
  void attach() {
    manager.enableAll(true);
    manager.addCore(&core);
    core.setAttached();
  }
  score::ServerManager manager{0};
  NullDesktop desktop;
  NullOwner owner;
  score::KivServerCore core{&desktop, &owner, 0, 0};
};

// Connects the channel to a fed connection, delivers input chunk bytes at a time (then its
// end) while the channel stays connected, and closes it.
inline void feedChannel(io::MsgIpc* channel, const std::string& input, int chunk) {
  auto* io = new io::testing::FeedIo(300);
  channel->accept(io);
  io->feedAll(input, chunk, [&] { return channel->connected(); });
  channel->close(false);
}

}  // namespace score::test

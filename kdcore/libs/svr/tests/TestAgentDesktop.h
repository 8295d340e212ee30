// The synthetic desktop of the test agents (the process test_agent.cxx and the agents that
// tests run in their own process): 160x120 pixels in shared memory; each answered update
// request paints the next of a fixed series of frames, and the last one stays.

#pragma once

#include <svr/SDesktop.h>

#include <os/DibPixelBuffer.h>
#include <rfb/PixelBuffer.h>
#include <rfb/PixelFormat.h>
#include <rfb/UpdateTracker.h>

#include <vector>

namespace svr::test {

inline constexpr int kTestAgentFrames = 5;

inline const rfb::PixelFormat& testAgentFormat() {
  return rfb::PixelFormat::rgb888Native();
}

inline rfb::Rect testAgentRect() {
  return rfb::Rect(0, 0, 160, 120);
}

// Frame k: a background that changes with k and a white square at (8k, 8k).
inline void paintTestAgentFrame(rfb::WritablePixelBuffer& pb, int k) {
  const rfb::PixelFormat& pf = pb.getPf();
  pb.fillRect(pb.getRect(), pf.pixelFromRGB(rfb::Colour(40 * k, 200 - 30 * k, 90), nullptr));
  pb.fillRect(rfb::Rect(8 * k, 8 * k, 8 * k + 20, 8 * k + 20),
              pf.pixelFromRGB(rfb::Colour(255, 255, 255), nullptr));
}

class TestAgentDesktop : public SDesktop {
 public:
  TestAgentDesktop() : pb(testAgentFormat(), testAgentRect(), nullptr, true) {
    paintTestAgentFrame(pb, 0);
  }
  void start(SServer* s) override {
    server = s;
    server->setPixelBuffer(&pb);
  }
  void stop() override { server = nullptr; }
  void fbUpdateRequest() override {
    ++requests;
    if (!server) return;
    rfb::UpdateInfo ui;
    if (frame + 1 < kTestAgentFrames) {
      paintTestAgentFrame(pb, ++frame);
      ui.changed = rfb::Region(pb.getRect());
    } else if (endless) {
      // A change at once, without painting (the capture left out).
      ui.changed = rfb::Region(rfb::Rect(10, 10, 74, 74));
    } else {
      // Once the series is done nothing changes: the request stays pending.
      return;
    }
    server->updateChanged(ui);
  }
  rfb::Rect getRect() override { return pb.getRect(); }
  bool getPixelFormat(rfb::PixelFormat& pf) override {
    pf = pb.getPf();
    return true;
  }
  void keyEvent(uint32_t keysym, bool down) override { keys.push_back(keysym); }

  os::DibPixelBuffer pb;
  SServer* server = nullptr;
  int frame = 0;
  int requests = 0;
  // After the series, every request is answered with a change.
  bool endless = false;
  std::vector<uint32_t> keys;
};

}  // namespace svr::test

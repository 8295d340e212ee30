// A libvncclient viewer on its own thread for the tests that put a real viewer in front of the
// server: it connects over loopback in a given client pixel format and encodings, and reports
// when its decoded framebuffer shows the colours the test expects for the current step.

#pragma once

#include <svr/tests/VncViewer.h>

#include <rfb/PixelBuffer.h>
#include <rfb/PixelFormat.h>
#include <rfb/TransPixelBuffer.h>

#include <rfb/rfbclient.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace svr::testing {

struct ClientFormat {
  const char* name;
  rfb::PixelFormat pf;
};

inline const ClientFormat kFormats[] = {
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

  // The next step: the viewer shows pb, translated to the client's format pf.
  void expect(const rfb::PixelBuffer& pb, const rfb::PixelFormat& pf) {
    rfb::TransPixelBuffer t;
    t.setSource(&pb);
    t.setPf(pf);
    const rfb::Rect r = pb.getRect();
    std::string bytes(size_t(r.area()) * (pf.bpp / 8), '\0');
    t.getImage(bytes.data(), r);
    std::lock_guard<std::mutex> lock(mutex);
    expected = bytes;
    width = r.width();
    height = r.height();
    updatedArea = 0;
    copyRects = 0;
    ++step;
  }
  // Whether the viewer has shown the current step.
  bool atStep() {
    std::lock_guard<std::mutex> lock(mutex);
    return reached == step;
  }
};

inline Script* scriptOf(rfbClient* cl) {
  return static_cast<Script*>(rfbClientGetClientData(cl, nullptr));
}

inline void gotUpdate(rfbClient* cl, int, int, int w, int h) {
  scriptOf(cl)->updatedArea += int64_t{w} * h;
}

inline void gotCopyRect(rfbClient* cl, int sx, int sy, int w, int h, int dx, int dy) {
  scriptOf(cl)->copyRects++;
  copyRectInFramebuffer(cl, sx, sy, w, h, dx, dy);
}

// Whether the viewer's framebuffer shows the expected colours. Bits outside the colour channels
// (the fourth byte of a depth-24 pixel) are the viewer's own.
inline bool sameColours(rfbClient* cl, const std::string& expected) {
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

inline void viewerThread(Script* script, int port, ClientFormat format, const char* encodings) {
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
  if (!connectLoopback(cl, port)) {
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
  freeClient(cl);
}

}  // namespace svr::testing

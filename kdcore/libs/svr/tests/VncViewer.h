// A libvncclient viewer on its own thread for end-to-end tests: keeps the decoded framebuffer in
// the server's own format (32 bpp, depth 24, red shift 16) and a copy of it as the first update
// left it, counts CopyRect rectangles and cursor shapes, and sends keys and pointer events.
#pragma once

#include <plat/tests/Eventually.h>
#include <rfb/rfbclient.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svr::testing {

// The libvncclient plumbing of the tests' viewers.

// A CopyRect rectangle moved within the client's framebuffer, rows in the order that reads an
// overlapping source before it is overwritten.
inline void copyRectInFramebuffer(rfbClient* cl, int sx, int sy, int w, int h, int dx, int dy) {
  const int bpp = cl->format.bitsPerPixel / 8;
  const int stride = cl->width * bpp;
  for (int i = 0; i < h; ++i) {
    const int row = dy > sy ? h - 1 - i : i;
    memmove(cl->frameBuffer + (dy + row) * stride + dx * bpp,
            cl->frameBuffer + (sy + row) * stride + sx * bpp, size_t(w) * bpp);
  }
}

// Connects to the server on 127.0.0.1:port; false when that failed, and the client is freed.
inline bool connectLoopback(rfbClient* cl, int port) {
  free(cl->serverHost);
  cl->serverHost = strdup("127.0.0.1");
  cl->serverPort = port;
  return rfbInitClient(cl, nullptr, nullptr);
}

// Frees a connected client with its framebuffer, which is the application's to free.
inline void freeClient(rfbClient* cl) {
  free(cl->frameBuffer);
  cl->frameBuffer = nullptr;
  rfbClientCleanup(cl);
}

class VncViewer {
 public:
  VncViewer(int port, const char* encodings) : encodings_(encodings) {
    thread_ = std::thread([this, port] { run(port); });
  }
  ~VncViewer() {
    stop_ = true;
    thread_.join();
  }
  VncViewer(const VncViewer&) = delete;
  VncViewer& operator=(const VncViewer&) = delete;

  // Waits until pred holds for the framebuffer (width, height, 32-bit pixels), up to ms.
  bool waitFor(const std::function<bool(int, int, const uint32_t*)>& pred,
               int ms = plat::test::kWaitCapMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !failed_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cl_ && cl_->frameBuffer &&
            pred(cl_->width, cl_->height, reinterpret_cast<const uint32_t*>(cl_->frameBuffer)))
          return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool waitUntil(const std::function<bool()>& pred, int ms = plat::test::kWaitCapMs) {
    return waitFor([&](int, int, const uint32_t*) { return pred(); }, ms);
  }
  // Waits for the first update, up to ms; then pred decides on the framebuffer it left.
  bool firstFrame(const std::function<bool(int, int, const uint32_t*)>& pred,
                  int ms = plat::test::kWaitCapMs) {
    if (!waitUntil([&] { return haveFirst_.load(); }, ms)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return pred(firstWidth_, firstHeight_, first_.data());
  }
  void key(uint32_t keysym, bool down) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cl_) SendKeyEvent(cl_, keysym, down);
  }
  void pointer(int x, int y, int mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cl_) SendPointerEvent(cl_, x, y, mask);
  }

  std::atomic<int> copyRects{0};
  std::atomic<int> cursorShapes{0};
  std::atomic<bool> connected{false};

 private:
  static VncViewer* of(rfbClient* cl) {
    return static_cast<VncViewer*>(rfbClientGetClientData(cl, nullptr));
  }
  static void gotCopyRect(rfbClient* cl, int sx, int sy, int w, int h, int dx, int dy) {
    of(cl)->copyRects++;
    copyRectInFramebuffer(cl, sx, sy, w, h, dx, dy);
  }
  static void gotUpdate(rfbClient* cl) {
    VncViewer* v = of(cl);
    if (v->haveFirst_) return;
    const auto* fb = reinterpret_cast<const uint32_t*>(cl->frameBuffer);
    v->first_.assign(fb, fb + size_t(cl->width) * cl->height);
    v->firstWidth_ = cl->width;
    v->firstHeight_ = cl->height;
    v->haveFirst_ = true;
  }
  static void gotCursorShape(rfbClient* cl, int, int, int, int, int) {
    of(cl)->cursorShapes++;
    // Not drawn here; libvncclient would not free them before the next shape.
    free(cl->rcSource);
    cl->rcSource = nullptr;
    free(cl->rcMask);
    cl->rcMask = nullptr;
  }

  void run(int port) {
    rfbClient* cl = rfbGetClient(8, 3, 4);
    rfbClientSetClientData(cl, nullptr, this);
    cl->format.redShift = 16;
    cl->format.greenShift = 8;
    cl->format.blueShift = 0;
    cl->appData.encodingsString = encodings_.c_str();
    cl->appData.useRemoteCursor = TRUE;
    cl->canHandleNewFBSize = TRUE;
    cl->GotCopyRect = gotCopyRect;
    cl->GotCursorShape = gotCursorShape;
    cl->FinishedFrameBufferUpdate = gotUpdate;
    if (!connectLoopback(cl, port)) {
      failed_ = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cl_ = cl;
    }
    connected = true;
    while (!stop_) {
      const int n = WaitForMessage(cl, 100000);
      if (n == 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n < 0 || !HandleRFBServerMessage(cl)) {
        failed_ = true;
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    cl_ = nullptr;
    freeClient(cl);
  }

  std::string encodings_;
  std::mutex mutex_;
  rfbClient* cl_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  // The framebuffer after the first update (under mutex_).
  std::vector<uint32_t> first_;
  int firstWidth_ = 0, firstHeight_ = 0;
  std::atomic<bool> haveFirst_{false};
  std::thread thread_;
};

}  // namespace svr::testing

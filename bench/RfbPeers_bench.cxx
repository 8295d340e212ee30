// Nimbrel's RFB test server (scripts/rfb-test-server.sh) beside the open RFB servers x11vnc and
// TigerVNC's x0vncserver, all serving the same Xvfb and read by the same libvncclient viewer:
//
// - Frame: bytes and milliseconds per full frame (a non-incremental request for the whole
//   screen until every pixel has arrived) for ZRLE and Hextile, on a generated 1280x800x24 scene
//   of a desktop with text and a photo; also the server's CPU per frame. Goal: Nimbrel's ZRLE
//   bytes at or below x11vnc's and its time at or below x0vncserver's (the ratio counters).
// - IdleCpu: the server's CPU over a quiet 1920x1080 screen with a viewer connected, each server
//   polling every 50 ms. Goal for Nimbrel's polling core: <= 10 % of a core.
// - Latency: from a change drawn on the 1920x1080 screen (after XSync) to the first byte of the
//   update at the viewer, p50 and p95. Goal for Nimbrel: p95 <= 100 ms.
// - Greedy: while a greedy viewer pipelines a non-incremental full-screen ZRLE request every
//   millisecond for 5 s (reading everything; "churn": switching pixel format and encodings every
//   16 requests), another viewer asks for a 16x16 square, one request after the other: its
//   worst and median wait, and the greedy viewer's bytes per second. Goal for Nimbrel: worst
//   wait below 1 s, near x0vncserver's and x11vnc's.
//
// A peer that is not installed is skipped. Nimbrel's server is built by its script when needed
// (scripts/bench.sh builds it first).

#include "TcpBytes.h"

#include <svr/tests/SocketViewer.h>

#include <io/tests/Loopback.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Child.h>
#include <rfbenc/tests/ScreenContent.h>

#include <benchmark/benchmark.h>
// After Google Benchmark, whose identifiers Xlib's macros would replace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <os/tests/RootPicture.h>
#include <rfb/rfbclient.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A screen of its own with the scene as the root window's background, so that it stays.
class Screen {
 public:
  Screen(int w, int h, bool photo) : w_(w), h_(h) {
    const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "x24";
    x_ = std::make_unique<os::testing::Xvfb>(
        std::initializer_list<std::string>{"-screen", "0", geometry});
    if (!x_->ok() || !(dpy_ = XOpenDisplay(x_->display()))) return;
    scene_ = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::rgb888Native(),
                                                       rfb::Rect(0, 0, w, h));
    rfb::testing::fillDesktop(*scene_, 1);
    if (photo) {
      const rfb::Rect at(w / 2 - 300, h / 2 - 220, w / 2 + 340, h / 2 + 260);
      rfb::ManagedPixelBuffer p(scene_->getPf(), rfb::Rect(0, 0, at.width(), at.height()));
      rfb::testing::fillPhoto(p, 2);
      int stride;
      const uint8_t* src = p.getPixelsR(p.getRect(), &stride);
      scene_->putPixels(at, src, stride);
    }
    const Window root = DefaultRootWindow(dpy_);
    os::testing::showOnRoot(dpy_, *scene_);
    gc_ = XCreateGC(dpy_, root, 0, nullptr);
    // The pointer out of the way of the pixels compared.
    XWarpPointer(dpy_, None, root, 0, 0, 0, 0, w - 1, h - 1);
    XSync(dpy_, False);
  }
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }

  bool ok() const { return dpy_ != nullptr; }
  const char* display() const { return x_->display(); }
  int width() const { return w_; }
  int height() const { return h_; }

  // Pixels of the viewer's framebuffer (same format) that differ from the scene.
  int64_t differences(const uint8_t* fb) const {
    int stride;
    const uint8_t* s = scene_->getPixelsR(scene_->getRect(), &stride);
    int64_t n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x)
        n += (memcmp(s + (size_t(y) * stride + x) * 4, fb + (size_t(y) * w_ + x) * 4, 3) != 0);
    return n;
  }

  // Back to the scene alone.
  void reset() {
    XClearWindow(dpy_, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }

  // Draws a square of colour rgb at x, y and returns once the server has done it.
  void draw(int x, int y, int size, unsigned long rgb) {
    XSetForeground(dpy_, gc_, rgb);
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, x, y, size, size);
    XSync(dpy_, False);
  }

 private:
  int w_, h_;
  std::unique_ptr<os::testing::Xvfb> x_;
  Display* dpy_ = nullptr;
  GC gc_ = nullptr;
  std::unique_ptr<rfb::ManagedPixelBuffer> scene_;
};

Screen& frameScreen() {
  static Screen s(1280, 800, true);
  return s;
}

Screen& hdScreen() {
  static Screen s(1920, 1080, false);
  return s;
}

// CPU seconds used so far by a process and all its descendants still alive.
double treeCpuSeconds(pid_t top) {
  struct Proc {
    pid_t ppid;
    double cpu;
  };
  std::map<pid_t, Proc> procs;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* e = readdir(d)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    // After the command's closing parenthesis: state ppid ... utime (14th field) stime.
    const char* p = strrchr(buf, ')');
    if (!p) continue;
    char state;
    int ppid;
    unsigned long long fields[11], utime, stime;
    if (sscanf(p + 2, "%c %d %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &state, &ppid,
               &fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6],
               &fields[7], &fields[8], &utime, &stime) != 13)
      continue;
    procs[pid] = {ppid, static_cast<double>(utime + stime) / tick};
  }
  closedir(d);
  double total = 0;
  for (const auto& [pid, proc] : procs) {
    for (pid_t p = pid; p > 1;) {
      if (p == top) {
        total += proc.cpu;
        break;
      }
      auto it = procs.find(p);
      if (it == procs.end()) break;
      p = it->second.ppid;
    }
  }
  return total;
}

// One RFB server on a loopback port, serving a display; stopped with SIGTERM.
class Peer {
 public:
  Peer(const std::string& name, const char* display) : port_(io::test::freePort()) {
    const std::string port = std::to_string(port_);
    std::vector<std::string> argv;
    const std::string script = NB_SOURCE_ROOT "/scripts/rfb-test-server.sh";
    if (name == "nimbrel")
      argv = {script, "--display", display, "--port", port};
    else if (name == "nimbrel-polling")
      argv = {script, "--display", display, "--port", port, "CaptureMethod=1", "PollInterval=50"};
    else if (name == "x11vnc")
      argv = {"x11vnc", "-display", display,   "-rfbport", port,    "-localhost",
              "-nopw",  "-forever", "-shared", "-quiet",   "-wait", "50"};
    else
      // x0vncserver's program itself, not its wrapper script.
      argv = {"X0tigervnc",    "-display",   display,     "-rfbport",       port,
              "-localhost",    "-interface", "127.0.0.1", "-SecurityTypes", "None",
              "-PollingCycle", "50"};
    const char* log = getenv("NB_PEER_LOG");
    plat::test::Child::Options options;
    options.out = options.err = log ? log : "/dev/null";
    options.stopSignal = SIGTERM;
    child_ = std::make_unique<plat::test::Child>(argv, options);
    // Nimbrel's script may first have to build the server.
    const auto end = Clock::now() + std::chrono::minutes(10);
    while (!ok_ && child_->running() && Clock::now() < end)
      ok_ = io::test::waitListening(port_, 500);
    // The probes above must not count as a viewer's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  double cpuSeconds() const { return treeCpuSeconds(child_->pid()); }

 private:
  int port_;
  std::unique_ptr<plat::test::Child> child_;
  bool ok_ = false;
};

void quiet(const char*, ...) {}

// The viewer: libvncclient in the calling thread, in the screen's own pixel format (32 bpp,
// depth 24, red at bit 16), asking for one encoding and no pseudo-encodings but the size ones.
class Viewer {
 public:
  Viewer(int port, const char* encoding) {
    rfbClientLog = rfbClientErr = quiet;
    cl_ = rfbGetClient(8, 3, 4);
    rfbClientSetClientData(cl_, nullptr, this);
    cl_->format.redShift = 16;
    cl_->format.greenShift = 8;
    cl_->format.blueShift = 0;
    cl_->appData.encodingsString = encoding;
    cl_->appData.useRemoteCursor = FALSE;
    cl_->GotFrameBufferUpdate = gotRect;
    cl_->FinishedFrameBufferUpdate = finished;
    free(cl_->serverHost);
    cl_->serverHost = strdup("127.0.0.1");
    cl_->serverPort = port;
    if (!rfbInitClient(cl_, nullptr, nullptr)) cl_ = nullptr;  // freed on failure
  }
  ~Viewer() {
    if (!cl_) return;
    free(cl_->frameBuffer);
    cl_->frameBuffer = nullptr;
    rfbClientCleanup(cl_);
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  bool ok() const { return cl_ != nullptr && !failed_; }
  const uint8_t* frameBuffer() const { return cl_->frameBuffer; }
  int64_t bytesReceived() const { return tcpBytesReceived(cl_->sock); }
  // Rectangles and updates received so far.
  int rects() const { return rects_; }
  int updates() const { return updates_; }

  // Handles messages until pred holds or ms pass; false on time-out or a broken connection.
  template <typename Pred>
  bool until(Pred pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (failed_ || Clock::now() >= end) return false;
      if (!cl_->buffered && WaitForMessage(cl_, 20000) <= 0) continue;
      if (!HandleRFBServerMessage(cl_)) failed_ = true;
    }
    return true;
  }

  // Waits for the whole screen that the connection asked for at its start, so that no answer
  // is left on its way.
  bool firstFrame() {
    const int64_t all = int64_t{cl_->width} * cl_->height;
    return until([&] { return area_ >= all; }, 30000);
  }

  // Asks for the whole screen afresh and waits until all of it has arrived.
  bool fullFrame(int ms = 20000) {
    area_ = 0;
    const int64_t all = int64_t{cl_->width} * cl_->height;
    const int updates = updates_;
    SendFramebufferUpdateRequest(cl_, 0, 0, cl_->width, cl_->height, FALSE);
    return until([&] { return area_ >= all && updates_ > updates; }, ms);
  }

  void requestChanges() { SendIncrementalFramebufferUpdateRequest(cl_); }

  // Waits for the socket to have data, without reading it; ms since called, or -1.
  double firstByte(int ms) {
    const auto start = Clock::now();
    if (cl_->buffered) return 0;
    pollfd p{cl_->sock, POLLIN, 0};
    return poll(&p, 1, ms) == 1 ? msSince(start) : -1;
  }

  uint32_t pixel(int x, int y) const {
    uint32_t p;
    memcpy(&p, cl_->frameBuffer + (size_t(y) * cl_->width + x) * 4, 4);
    return p & 0xffffff;
  }

 private:
  static Viewer* of(rfbClient* cl) {
    return static_cast<Viewer*>(rfbClientGetClientData(cl, nullptr));
  }
  static void gotRect(rfbClient* cl, int, int, int w, int h) {
    of(cl)->area_ += int64_t{w} * h;
    of(cl)->rects_++;
  }
  static void finished(rfbClient* cl) { of(cl)->updates_++; }

  rfbClient* cl_ = nullptr;
  bool failed_ = false;
  int64_t area_ = 0;
  int updates_ = 0;
  int rects_ = 0;
};

// Pixels a server may draw its cursor over (the pointer sits in the screen's corner).
constexpr int64_t kCursorPixels = 64 * 64;

// A peer serving a screen that shows the scene alone, and a viewer that shows it too.
class Session {
 public:
  Session(Screen& screen, const std::string& peerName, const char* encoding) {
    if (!screen.ok()) {
      error_ = "no Xvfb";
      return;
    }
    screen.reset();
    peer_ = std::make_unique<Peer>(peerName, screen.display());
    if (!peer_->ok()) {
      error_ = peerName + " did not start";
      return;
    }
    viewer_ = std::make_unique<Viewer>(peer_->port(), encoding);
    if (!viewer_->ok() || !viewer_->firstFrame()) {
      error_ = "no first frame";
      return;
    }
    // A server may answer before its capture has the picture (Nimbrel's event-driven core
    // shows black until its first frame, some 50 ms after the viewer's authentication): what is
    // measured starts from the whole scene, or the first frames would be black and small.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (screen.differences(viewer_->frameBuffer()) > kCursorPixels) {
      if (Clock::now() >= end || !viewer_->fullFrame()) {
        error_ = "the scene never reached the viewer";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Empty when both are ready.
  const std::string& error() const { return error_; }
  Peer& peer() { return *peer_; }
  Viewer& viewer() { return *viewer_; }

 private:
  std::unique_ptr<Peer> peer_;
  std::unique_ptr<Viewer> viewer_;
  std::string error_;
};

// The reference figures of this run, for Nimbrel's ratios: [encoding][peer].
std::map<std::string, std::map<std::string, std::pair<double, double>>> frameFigures;

void frame(benchmark::State& state, const std::string& peerName, const char* encoding) {
  Screen& screen = frameScreen();
  Session session(screen, peerName, encoding);
  if (!session.error().empty()) return state.SkipWithError(session.error().c_str());
  Peer& peer = session.peer();
  Viewer& viewer = session.viewer();
  // One more, as every frame after it: the first filled the server's buffers and streams.
  if (!viewer.fullFrame()) return state.SkipWithError("frame timed out");
  const double cpu0 = peer.cpuSeconds();
  const int64_t bytes0 = viewer.bytesReceived();
  const int rects0 = viewer.rects(), updates0 = viewer.updates();
  double wall = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!viewer.fullFrame()) return state.SkipWithError("frame timed out");
    const double ms = msSince(t0);
    wall += ms;
    state.SetIterationTime(ms / 1000);
  }
  const double n = static_cast<double>(state.iterations());
  const double bytes = static_cast<double>(viewer.bytesReceived() - bytes0) / n;
  const double ms = wall / n;
  state.counters["bytes/frame"] = bytes;
  state.counters["rects/frame"] = (viewer.rects() - rects0) / n;
  state.counters["updates/frame"] = (viewer.updates() - updates0) / n;
  state.counters["server_cpu_ms/frame"] = (peer.cpuSeconds() - cpu0) * 1000 / n;
  state.counters["pixels_differing"] =
      static_cast<double>(screen.differences(viewer.frameBuffer()));
  frameFigures[encoding][peerName] = {bytes, ms};
  if (peerName == "nimbrel") {
    auto& refs = frameFigures[encoding];
    if (refs.count("x11vnc")) state.counters["bytes_vs_x11vnc"] = bytes / refs["x11vnc"].first;
    if (refs.count("x0vncserver"))
      state.counters["ms_vs_x0vncserver"] = ms / refs["x0vncserver"].second;
  }
}

void idleCpu(benchmark::State& state, const std::string& peerName) {
  Screen& screen = hdScreen();
  Session session(screen, peerName, "zrle");
  if (!session.error().empty()) return state.SkipWithError(session.error().c_str());
  Peer& peer = session.peer();
  Viewer& viewer = session.viewer();
  constexpr int seconds = 5;
  double share = 0;
  for (auto _ : state) {
    const double cpu0 = peer.cpuSeconds();
    const auto t0 = Clock::now();
    viewer.until([] { return false; }, seconds * 1000);
    const double wall = msSince(t0) / 1000;
    share = (peer.cpuSeconds() - cpu0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_%_of_core"] = share * 100;
}

void latency(benchmark::State& state, const std::string& peerName) {
  Screen& screen = hdScreen();
  Session session(screen, peerName, "zrle");
  if (!session.error().empty()) return state.SkipWithError(session.error().c_str());
  Viewer& viewer = session.viewer();
  std::mt19937 rng(7);
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    // At a random phase of the server's polling, with nothing left to read.
    viewer.until([] { return false; }, 20 + static_cast<int>(rng() % 80));
    const int x = static_cast<int>(rng() % (screen.width() - 64));
    const int y = static_cast<int>(rng() % (screen.height() - 64));
    const uint32_t rgb = (++i % 2) ? 0xff2010 : 0x10ff20;
    viewer.requestChanges();
    screen.draw(x, y, 64, rgb);
    const double ms = viewer.firstByte(5000);
    if (ms < 0)
      return state.SkipWithError(("no update within 5 s of change " + std::to_string(i)).c_str());
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
    if (!viewer.until([&] { return viewer.pixel(x + 32, y + 32) == rgb; }, 5000))
      return state.SkipWithError("the change never arrived");
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
}

// The worst waits of this run, for Nimbrel's ratios: [variant][peer].
std::map<std::string, std::map<std::string, double>> greedyWorst;

void greedy(benchmark::State& state, const std::string& peerName, bool churn) {
  Screen& screen = frameScreen();
  Session session(screen, peerName, "zrle");
  if (!session.error().empty()) return state.SkipWithError(session.error().c_str());
  svr::testing::SocketViewer small(session.peer().port());
  small.requestUpdate(0, 0, small.width(), small.height(), false);
  if (!small.ok() || !small.readUpdate(30000)) return state.SkipWithError("no small viewer");
  std::vector<double> waits;
  double greedyBytes = 0, wall = 0;
  for (auto _ : state) {
    svr::testing::GreedyViewer greedy(session.peer().port(), churn);
    if (!greedy.ok()) return state.SkipWithError("no greedy viewer");
    // Under way: the server has answered it.
    const auto start = Clock::now();
    while (greedy.bytesRead() == 0 && msSince(start) < 10000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t bytes0 = greedy.bytesRead();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::seconds(5);
    waits = svr::testing::timeSmallUpdates(
        small, [&] { return Clock::now() < end; }, 30000);
    wall = msSince(t0) / 1000;
    greedyBytes = static_cast<double>(greedy.bytesRead() - bytes0);
    state.SetIterationTime(wall);
  }
  if (waits.empty()) return state.SkipWithError("no wait measured");
  std::sort(waits.begin(), waits.end());
  const std::string variant = churn ? "churn" : "plain";
  greedyWorst[variant][peerName] = waits.back();
  state.counters["worst_wait_ms"] = waits.back();
  state.counters["median_wait_ms"] = waits[waits.size() / 2];
  state.counters["small_updates"] = static_cast<double>(waits.size());
  state.counters["greedy_MB/s"] = greedyBytes / wall / 1e6;
  if (peerName == "nimbrel") {
    auto& refs = greedyWorst[variant];
    if (refs.count("x11vnc")) state.counters["worst_vs_x11vnc"] = waits.back() / refs["x11vnc"];
    if (refs.count("x0vncserver"))
      state.counters["worst_vs_x0vncserver"] = waits.back() / refs["x0vncserver"];
  }
}

// References first, so that Nimbrel's rows can carry the ratios.
const char* const kPeers[] = {"x11vnc", "x0vncserver", "nimbrel"};
// Nimbrel's default capture core (event-driven where the X server can) and its polling core.
const char* const kScreenPeers[] = {"x11vnc", "x0vncserver", "nimbrel", "nimbrel-polling"};

const bool kRegistered = [] {
  for (const char* enc : {"zrle", "hextile"})
    for (const char* p : kPeers)
      benchmark::RegisterBenchmark((std::string("Frame/") + enc + "/" + p).c_str(), frame, p, enc)
          ->UseManualTime()
          ->Iterations(30)
          ->Unit(benchmark::kMillisecond);
  for (const char* p : kScreenPeers)
    benchmark::RegisterBenchmark((std::string("IdleCpu1080p/") + p).c_str(), idleCpu, p)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  for (const char* p : kScreenPeers)
    benchmark::RegisterBenchmark((std::string("Latency1080p/") + p).c_str(), latency, p)
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMillisecond);
  for (const char* variant : {"plain", "churn"})
    for (const char* p : kPeers)
      benchmark::RegisterBenchmark((std::string("Greedy/") + variant + "/" + p).c_str(), greedy, p,
                                   std::string(variant) == "churn")
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

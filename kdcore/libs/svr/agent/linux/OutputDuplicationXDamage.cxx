// Output duplication on X11: the monitors of RandR are the outputs; per output a connection of
// its own watches the root window's damage (XDamage, the damaged area fetched through an XFixes
// region) and the top-level windows' configure events, and grabs the damaged rows of its
// monitor with MIT-SHM into a staging buffer of the monitor's size. The root window is already
// in desktop orientation, so the texture is never rotated.
//
// A connection the X server closed gets no more requests (see os::XDisplay): every step checks
// it first and ends the duplication with DuplicationLost, and the teardown leaves the server's
// objects to die with the connection.
#include <svr/agent/OutputDuplication.h>

#include <os/BitmapInfo.h>
#include <os/DibPixelBuffer.h>
#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>
#include <plat/time.h>
#include <rfb/Region.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>

#include <unordered_map>
#include <utility>

namespace svr {

namespace {

plat::LogSrc vlog("OutputDuplicationXDamage");

void checkConnection(const os::XDisplay& dpy) {
  if (dpy.lost()) throw DuplicationLost("The X server closed the connection");
}

// The outputs as RandR 1.5 lists them (active monitors), else the whole root window as one
// output.
std::vector<OutputDuplicationFactory::Output> listOutputs(const os::XDisplay& dpy) {
  checkConnection(dpy);
  std::vector<OutputDuplicationFactory::Output> list;
  Display* d = dpy.get();
  int n = 0;
  XRRMonitorInfo* monitors =
      dpy.hasRandrMonitors() ? XRRGetMonitors(d, dpy.root(), True, &n) : nullptr;
  for (int i = 0; i < n; i++) {
    OutputDuplicationFactory::Output o;
    o.output = static_cast<unsigned>(i);
    char* name = XGetAtomName(d, monitors[i].name);
    o.desc.name = plat::String(name ? name : "");
    if (name) XFree(name);
    o.desc.desktopCoords = rfb::Rect::fromSize(rfb::Point(monitors[i].x, monitors[i].y),
                                               monitors[i].width, monitors[i].height);
    o.desc.attached = true;
    list.push_back(std::move(o));
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (list.empty()) {
    OutputDuplicationFactory::Output o;
    o.desc.name = plat::String("");
    o.desc.desktopCoords =
        rfb::Rect(0, 0, DisplayWidth(d, dpy.screen()), DisplayHeight(d, dpy.screen()));
    o.desc.attached = true;
    list.push_back(std::move(o));
  }
  return list;
}

class XDamageDuplication : public OutputDuplication {
 public:
  XDamageDuplication(const char* displayName, unsigned output) : dpy_(displayName), index_(output) {
    Display* d = dpy_.get();
    int error;
    if (!XDamageQueryExtension(d, &damageEvent_, &error))
      throw plat::Exception("The X server has no DAMAGE extension");
    std::vector<OutputDuplicationFactory::Output> outputs = listOutputs(dpy_);
    if (output >= outputs.size()) throw DuplicationLost("Output not found");
    desc_ = outputs[output].desc;
    const rfb::Rect& r = desc_.desktopCoords;
    staging_ = std::make_unique<os::DevicePixelBuffer>(dpy_, nullptr, r, false);
    if (staging_->getPf().bpp != 32)
      throw plat::Exception("Cannot duplicate a screen of %d bits per pixel",
                            staging_->getPf().bpp);
    region_ = XFixesCreateRegion(d, nullptr, 0);
    XSelectInput(d, dpy_.root(), SubstructureNotifyMask);
    readWindows();
    damage_ = XDamageCreate(d, dpy_.root(), XDamageReportNonEmpty);
    XSync(d, False);
  }

  ~XDamageDuplication() override {
    if (dpy_.lost()) return;
    Display* d = dpy_.get();
    XSelectInput(d, dpy_.root(), NoEventMask);
    if (damage_) XDamageDestroy(d, damage_);
    if (region_) XFixesDestroyRegion(d, region_);
    XSync(d, False);
  }

  OutputDesc describeOutput() override {
    std::vector<OutputDuplicationFactory::Output> outputs = listOutputs(dpy_);
    OutputDesc now;
    if (index_ < outputs.size() &&
        strcmp(outputs[index_].desc.name.c_str(), desc_.name.c_str()) == 0)
      now = outputs[index_].desc;
    return now;
  }

  DuplicationDesc describe() override {
    DuplicationDesc dd;
    dd.width = desc_.desktopCoords.width();
    dd.height = desc_.desktopCoords.height();
    dd.format = staging_->getPf().equal(rfb::PixelFormat::rgb888Native()) ? duplFormatBgrx : 0;
    return dd;
  }

  bool acquireNextFrame(int timeoutMs, bool& newImage) override {
    dirty_.clear();
    moves_.clear();
    newImage = true;
    rfb::Rect whole(0, 0, desc_.desktopCoords.width(), desc_.desktopCoords.height());
    if (first_) {
      // The first frame shows the whole output.
      first_ = false;
      dirty_.push_back(whole);
      return true;
    }
    Display* d = dpy_.get();
    int64_t deadline = plat::monotonicNow() + timeoutMs * plat::kTicksPerMs;
    for (;;) {
      checkConnection(dpy_);
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        handleEvent(e);
      }
      checkConnection(dpy_);
      if (damaged_) {
        damaged_ = false;
        // Taken before the pixels are read: whatever is drawn from now on is damage again.
        XDamageSubtract(d, damage_, 0, region_);
        int n = 0;
        XRectangle bounds;
        XRectangle* rects = XFixesFetchRegionAndBounds(d, region_, &n, &bounds);
        rfb::Point origin = desc_.desktopCoords.tl();
        for (int i = 0; i < n; i++) {
          rfb::Rect r = rfb::Rect::fromSize(rfb::Point(rects[i].x, rects[i].y), rects[i].width,
                                            rects[i].height)
                            .translate(-origin)
                            .intersect(whole);
          if (!r.isEmpty()) dirty_.push_back(r);
        }
        if (rects) XFree(rects);
        if (!dirty_.empty() || !moves_.empty()) return true;
      }
      int64_t left = deadline - plat::monotonicNow();
      if (left <= 0) return false;
      pollfd p{dpy_.fd(), POLLIN, 0};
      poll(&p, 1, plat::ticksToWaitMs(left));
    }
  }

  void releaseFrame() override {}

  void getMoveRects(std::vector<DuplMoveRect>& out) override {
    out.insert(out.end(), moves_.begin(), moves_.end());
  }
  void getDirtyRects(std::vector<rfb::Rect>& out) override {
    out.insert(out.end(), dirty_.begin(), dirty_.end());
  }

  DuplMapped map(const rfb::Region& region) override {
    staging_->grabRegion(rfb::Region(region).translate(desc_.desktopCoords.tl()));
    checkConnection(dpy_);
    if (staging_->lastGrabError)
      throw os::XException("ShmGetImage", static_cast<int>(staging_->lastGrabError));
    int stride;
    const uint8_t* bits = staging_->getPixelsR(staging_->getRect(), &stride);
    return DuplMapped{stride * 4, bits};
  }
  void unmap() override {}

  bool foregroundMoved() override { return std::exchange(moved_, false); }

 private:
  struct TopLevel {
    rfb::Rect rect;
    bool mapped = false;
  };

  void readWindows() {
    Display* d = dpy_.get();
    os::XErrorTrap trap(dpy_);
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, dpy_.root(), &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; i++) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a)) continue;
      int b = 2 * a.border_width;
      windows_[children[i]] = {rfb::Rect(a.x, a.y, a.x + a.width + b, a.y + a.height + b),
                               a.map_state == IsViewable};
    }
    if (children) XFree(children);
    trap.sync();
  }

  // Whether w is the highest mapped child of the root: then nothing hides it, before or after a
  // move (a move keeps the stacking order).
  bool onTop(::Window w) {
    Display* d = dpy_.get();
    os::XErrorTrap trap(dpy_);
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    bool top = false;
    if (XQueryTree(d, dpy_.root(), &root, &parent, &children, &n)) {
      for (unsigned i = n; i-- > 0;) {
        auto it = windows_.find(children[i]);
        if (it == windows_.end() || !it->second.mapped) continue;
        top = children[i] == w;
        break;
      }
      if (children) XFree(children);
    }
    return !trap.sync() && top;
  }

  void handleEvent(const XEvent& e) {
    if (e.type == damageEvent_ + XDamageNotify) {
      damaged_ = true;
      return;
    }
    switch (e.type) {
      case CreateNotify: {
        const XCreateWindowEvent& c = e.xcreatewindow;
        if (c.parent != dpy_.root()) break;
        int b = 2 * c.border_width;
        windows_[c.window] = {rfb::Rect(c.x, c.y, c.x + c.width + b, c.y + c.height + b), false};
        break;
      }
      case DestroyNotify:
        windows_.erase(e.xdestroywindow.window);
        break;
      case MapNotify:
        windows_[e.xmap.window].mapped = true;
        break;
      case UnmapNotify:
        windows_[e.xunmap.window].mapped = false;
        break;
      case ConfigureNotify: {
        const XConfigureEvent& c = e.xconfigure;
        if (c.window == dpy_.root()) break;
        int b = 2 * c.border_width;
        rfb::Rect now(c.x, c.y, c.x + c.width + b, c.y + c.height + b);
        TopLevel& w = windows_[c.window];
        rfb::Rect before = w.rect;
        w.rect = now;
        if (!w.mapped || before.isEmpty() || before.tl() == now.tl() ||
            before.width() != now.width() || before.height() != now.height())
          break;
        moved_ = true;
        if (!onTop(c.window)) break;
        // A move seen in texture coordinates; the core clips it to the output.
        rfb::Point origin = desc_.desktopCoords.tl();
        moves_.push_back(DuplMoveRect{before.tl() - origin, now.translate(-origin)});
        break;
      }
    }
  }

  os::XDisplay dpy_;
  unsigned index_;
  OutputDesc desc_;
  int damageEvent_ = 0;
  Damage damage_ = 0;
  XserverRegion region_ = 0;
  std::unique_ptr<os::DevicePixelBuffer> staging_;
  std::unordered_map<::Window, TopLevel> windows_;
  std::vector<rfb::Rect> dirty_;
  std::vector<DuplMoveRect> moves_;
  bool first_ = true;
  bool damaged_ = false;
  bool moved_ = false;
};

class XDamageDuplicationFactory : public OutputDuplicationFactory {
 public:
  explicit XDamageDuplicationFactory(const char* displayName)
      : name_(displayName ? displayName : "") {}

  bool available() override {
    try {
      const os::XDisplay& d = dpy();
      int event, error;
      if (!XDamageQueryExtension(d.get(), &event, &error)) return false;
      if (!XFixesQueryExtension(d.get(), &event, &error)) return false;
      if (!os::hasShm(d)) return false;
      // Frames are 32-bit words with blue in the low byte; other screens are polled.
      return os::screenPixelFormat(d, nullptr).equal(rfb::PixelFormat::rgb888Native());
    } catch (plat::Exception& e) {
      vlog.info("%s", e.str());
      return false;
    }
  }

  std::vector<Output> enumOutputs() override { return listOutputs(dpy()); }

  std::unique_ptr<OutputDuplication> duplicate(unsigned, unsigned output) override {
    return std::make_unique<XDamageDuplication>(name_.c_str(), output);
  }

 private:
  const os::XDisplay& dpy() {
    // A lost connection is given up for a new one, which fails while the server is away.
    if (dpy_ && dpy_->lost()) dpy_.reset();
    if (!dpy_) dpy_ = std::make_unique<os::XDisplay>(name_.c_str());
    return *dpy_;
  }

  plat::String name_;
  std::unique_ptr<os::XDisplay> dpy_;
};

}  // namespace

std::unique_ptr<OutputDuplicationFactory> createDefaultDuplicationFactory(const char* displayName) {
  return std::make_unique<XDamageDuplicationFactory>(displayName);
}

}  // namespace svr

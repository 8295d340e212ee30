// Annotation windows on X11 and their drawing with cairo.
#include <annotation/Annotator.h>

#include <os/MonitorInfo.h>
#include <os/linux/XDisplay.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace annotation {

namespace {

plat::LogSrc vlog("annotations");

// The DPI the desktop asks text and lines to follow: Xft.dpi, else 96.
float desktopDpi(Display* d) {
  const char* resources = XResourceManagerString(d);
  // Without a resource string, and for values outside 24..960, the answer is 96.
  if (!resources) return 96.0f;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  float dpi = 96.0f;
  char* type = nullptr;
  XrmValue value;
  if (db && XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    const float read = std::strtof(value.addr, nullptr);
    if (read >= 24.0f && read <= 960.0f) dpi = read;
  }
  if (db) XrmDestroyDatabase(db);
  return dpi;
}

// One X window over one monitor. rect is the annotation area in annotation coordinates, and
// windowRect_ is where the window sits on the root.
class WindowX11 : public Window {
 public:
  WindowX11(const os::XDisplay& dpy, Visual* visual, Colormap colormap, const rfb::Rect& rect,
            const rfb::Rect& windowRect, int monitorWidth)
      : Window(rect),
        dpy_(dpy),
        visual_(visual),
        windowRect_(windowRect),
        monitorWidth_(monitorWidth) {
    Display* d = dpy.get();
    XSetWindowAttributes attrs{};
    // Override-redirect keeps the window manager from placing or decorating the window. A window
    // whose visual differs from its parent's needs its own colormap and border pixel, or
    // XCreateWindow fails.
    attrs.override_redirect = True;
    attrs.colormap = colormap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    window_ = XCreateWindow(d, dpy.root(), windowRect.x1, windowRect.y1, windowRect.width(),
                            windowRect.height(), 0, 32, InputOutput, visual,
                            CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attrs);
    XStoreName(d, window_, "KandrelAnnotation");
    // Clicks go through to the windows below.
    XserverRegion none = XFixesCreateRegion(d, nullptr, 0);
    XFixesSetWindowShapeRegion(d, window_, ShapeInput, 0, 0, none);
    XFixesDestroyRegion(d, none);
    XFlush(d);
  }
  // The flush makes the server release the window and pixmap now rather than at the next request.
  ~WindowX11() override {
    Display* d = dpy_.get();
    if (pixmap_) XFreePixmap(d, pixmap_);
    XDestroyWindow(d, window_);
    XFlush(d);
  }

  float dpi() override { return desktopDpi(dpy_.get()); }

  void show(bool visible) override {
    Display* d = dpy_.get();
    if (visible)
      XMapRaised(d, window_);
    else
      XUnmapWindow(d, window_);
    XFlush(d);
  }

  // Paints the whole window anew: a transparent picture with every drawable on it, set as the
  // window's background so that the server repaints it by itself.
  void redraw(const AnnotationSet& drawables) {
    Display* d = dpy_.get();
    const int w = windowRect_.width(), h = windowRect_.height();
    // Made on the first redraw and reused; its size is fixed by windowRect_.
    if (!pixmap_) pixmap_ = XCreatePixmap(d, window_, w, h, 32);
    cairo_surface_t* surface = cairo_xlib_surface_create(d, pixmap_, visual_, w, h);
    cairo_t* cr = cairo_create(surface);
    // CLEAR makes every pixel transparent before OVER is restored for drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const float scale = rect.width() > 0 ? float(monitorWidth_) / float(rect.width()) : 1.0f;
    // The cairo objects are destroyed before rethrowing. The window keeps its previous background.
    try {
      for (const AnnotationPtr& a : drawables)
        draw(cr, *a, static_cast<int>(scale));
    } catch (...) {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      throw;
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // With the picture as background, the X server repaints exposed parts itself; XClearWindow
    // shows it now.
    XSetWindowBackgroundPixmap(d, window_, pixmap_);
    XClearWindow(d, window_);
    // Raised again to stay above windows mapped since it was shown.
    if (visible) XRaiseWindow(d, window_);
    XFlush(d);
  }

 private:
  void draw(cairo_t* cr, const Annotation& a, int k) {
    // ARGB order; for example, 0xA048D1CC gives alpha 0xA0/255, about 0.63.
    const uint32_t c = a.currentColour();
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                          (c & 0xFF) / 255.0, (c >> 24) / 255.0);
    // Any other compositing value keeps the operator the previous drawable left.
    if (a.compositing == 0) cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (a.compositing == 1) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, static_cast<int>(dpiScale() * float(a.shape->width())));
    auto to = [&](LinePoint p, bool first) {
      // Moves from annotation coordinates to window pixels in 64 bits. For example, x 2000 with
      // rect.x1 1920 and k 1 becomes 80.
      const double x = double(int64_t(p.x) - rect.x1) * k, y = double(int64_t(p.y) - rect.y1) * k;
      if (first)
        cairo_move_to(cr, x, y);
      else
        cairo_line_to(cr, x, y);
    };
    if (a.type == LineSequence) {
      const auto& points = static_cast<const LineSequenceData*>(a.shape.get())->points;
      for (size_t i = 0; i < points.size(); ++i)
        to(points[i], i == 0);
    } else if (a.type == Line) {
      const auto* line = static_cast<const LineData*>(a.shape.get());
      to(line->start, true);
      to(line->end, false);
    } else {
      // Escapes through redraw's catch, which frees the cairo objects.
      throw plat::Exception("Unsupported Shape type");
    }
    cairo_stroke(cr);
  }

  const os::XDisplay& dpy_;
  Visual* visual_;
  rfb::Rect windowRect_;
  int monitorWidth_;
  ::Window window_ = 0;
  Pixmap pixmap_ = 0;
};

}  // namespace

struct Annotator::XState : os::XConnectionWatch::Callback {
  explicit XState(const char* name) : dpy(name), watch(dpy, this) {}
  // The colormap is freed in the destructor body, while dpy, a member, still lives.
  ~XState() override {
    if (colormap) XFreeColormap(dpy.get(), colormap);
  }
  // Only logged; createWindows checks dpy.lost() and then makes no windows.
  void xConnectionLost() override { vlog.error("The X display went away"); }

  os::XDisplay dpy;
  os::XConnectionWatch watch;
  Visual* visual = nullptr;
  Colormap colormap = 0;
};

Annotator::Annotator(io::MsgIpc* channel, const char* displayName, Clock clock)
    : AnnotatorBase(channel, std::move(clock)), displayName_(displayName ? displayName : "") {}

// Windows hold a reference to x_->dpy, and x_ is destroyed after this body, so the windows must go
// first.
Annotator::~Annotator() {
  // The windows use the display.
  dropWindows();
}

// Needs XFIXES for the empty input shape and a 32-bit TrueColor visual. On failure x_ is reset and
// ready_ stays false, yet makeWindows still runs so the server learns the annotator is
// unavailable.
void Annotator::start() {
  ready_ = false;
  try {
    x_ = std::make_unique<XState>(displayName_.c_str());
    Display* d = x_->dpy.get();
    int event, error;
    if (!XFixesQueryExtension(d, &event, &error))
      throw plat::Exception("The X display has no XFIXES extension");
    XVisualInfo info;
    if (!XMatchVisualInfo(d, x_->dpy.screen(), 32, TrueColor, &info))
      throw plat::Exception("The X display has no 32-bit visual");
    x_->visual = info.visual;
    x_->colormap = XCreateColormap(d, x_->dpy.root(), info.visual, AllocNone);
    ready_ = true;
  } catch (const plat::Exception& e) {
    vlog.info("Unable to annotate: %s", e.str());
    x_.reset();
  }
  makeWindows(false);
}

std::vector<std::unique_ptr<Window>> Annotator::createWindows() {
  std::vector<std::unique_ptr<Window>> made;
  if (!ready_ || x_->dpy.lost()) return made;
  Display* d = x_->dpy.get();
  char selection[32];
  // Per EWMH, a running compositing manager owns this selection for the screen.
  std::snprintf(selection, sizeof selection, "_NET_WM_CM_S%d", x_->dpy.screen());
  // Asked again every second while there are no windows: said once.
  const bool compositor = XGetSelectionOwner(d, XInternAtom(d, selection, False)) != 0;
  if (!compositor && !noCompositorSaid_)
    vlog.info("No compositing manager runs: nothing can be drawn over the desktop");
  // Reset once a compositor appears, so a later loss is logged again.
  noCompositorSaid_ = !compositor;
  if (!compositor) return made;
  vlog.info("Recreating windows");
  // Read anew each time: a monitor set with "xrandr --setmonitor" announces nothing.
  for (const os::MonitorInfo& m : os::MonitorInfo::all(x_->dpy)) {
    // Matching ignores case; an empty monitor name accepts every monitor.
    if (!monitor().empty() && strcasecmp(monitor().c_str(), m.szDevice) != 0) {
      vlog.verbose("Rejecting monitor %s", m.szDevice);
      continue;
    }
    const rfb::Rect& r = m.rcMonitor;
    // For a chosen monitor, annotations use coordinates relative to it, while the window is still
    // placed at the monitor's position. For example, a monitor at (1920,0,3840,1080) gets shown
    // (0,0,1920,1080).
    const rfb::Rect shown = monitor().empty() ? r : rfb::Rect(0, 0, r.width(), r.height());
    made.push_back(
        std::make_unique<WindowX11>(x_->dpy, x_->visual, x_->colormap, shown, r, r.width()));
  }
  return made;
}

void Annotator::redrawWindow(Window* window) {
  // The window is painted with every drawable overlapping its annotation rect.
  static_cast<WindowX11*>(window)->redraw(getAnnotations(window->rect));
}

}  // namespace annotation

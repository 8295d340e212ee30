/*
 * Reports changes to an X display. DisplayChange listens through the RANDR extension for screen,
 * CRTC and output changes. It hands its connection's descriptor to the current event manager, and
 * processEvent turns each batch of queued events into at most one displayChanged call.
 * PaletteMonitor matters only on servers whose default visual has a writable colour map. It reads
 * the default colormap once, then rereads it on every timer tick and calls paletteChanged whenever
 * the values differ. For TrueColor, DirectColor and StaticColor visuals the constructor returns
 * before reading colours, so no timer is started.
 */
#include <os/DisplayChange.h>

#include <plat/ConfigParameter.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace {

// Period handed to the palette timer: default 500, accepted range 1 to INT_MAX.
plat::IntParameter paletteCheckInterval("_PaletteCheckInterval", "", 500, false, nullptr, 1,
                                        INT_MAX);

}  // namespace

namespace os {

DisplayChange::DisplayChange(Callback* callback, const char* displayName)
    : callback_(callback), dpy_(displayName) {
  int error;
  // Without RANDR there is no way to hear of changes, so construction fails rather than yielding a
  // monitor that stays silent.
  if (!XRRQueryExtension(dpy_.get(), &eventBase_, &error))
    throw plat::Exception("The X server cannot report display changes (RANDR)");
  XRRSelectInput(dpy_.get(), dpy_.root(),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // The round trip makes the server act on the selection, and report any error, before the
  // descriptor is watched.
  dpy_.sync();
  plat::EventManager::current().setHandler(dpy_.fd(), this);
}

void DisplayChange::processEvent(int) {
  bool changed = false;
  while (XPending(dpy_.get())) {
    XEvent e;
    XNextEvent(dpy_.get(), &e);
    // Keeps Xlib's cached screen geometry in step with the change, for every event drained.
    XRRUpdateConfiguration(&e);
    if (e.type == eventBase_ + RRScreenChangeNotify || e.type == eventBase_ + RRNotify)
      changed = true;
  }
  if (changed) callback_->displayChanged();
}

PaletteMonitor::PaletteMonitor(PaletteMonitorCallback* callback, const char* displayName)
    : callback_(callback), dpy_(displayName) {
  Visual* v = DefaultVisual(dpy_.get(), dpy_.screen());
  // These classes have fixed colours, so there is no palette that could change.
  if (v->c_class == TrueColor || v->c_class == DirectColor || v->c_class == StaticColor) return;
  colours_ = readColours();
  timer_.start(paletteCheckInterval.getValue());
}

PaletteMonitor::~PaletteMonitor() = default;

std::vector<uint16_t> PaletteMonitor::readColours() const {
  Display* d = dpy_.get();
  // Capped at 256 cells, so the comparison stays small on deep colormaps.
  int cells = std::min(256, DisplayCells(d, dpy_.screen()));
  std::vector<XColor> xc(static_cast<size_t>(cells));
  for (int i = 0; i < cells; i++)
    xc[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
  XQueryColors(d, DefaultColormap(d, dpy_.screen()), xc.data(), cells);
  std::vector<uint16_t> out;
  // Three values per cell, in red, green, blue order: 256 cells give 768 entries, and any single
  // changed component makes the vectors unequal.
  for (const XColor& c : xc)
    out.insert(out.end(), {c.red, c.green, c.blue});
  return out;
}

bool PaletteMonitor::timerFired(plat::Timer*) {
  std::vector<uint16_t> now = readColours();
  if (now != colours_) {
    colours_ = std::move(now);
    callback_->paletteChanged();
  }
  return true;
}

}  // namespace os

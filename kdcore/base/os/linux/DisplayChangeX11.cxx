#include <os/DisplayChange.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace os {

DisplayChange::DisplayChange(Callback* callback, const char* displayName)
    : callback_(callback), dpy_(displayName) {
  int error;
  if (!XRRQueryExtension(dpy_.get(), &eventBase_, &error))
    throw plat::Exception("The X server cannot report display changes (RANDR)");
  XRRSelectInput(dpy_.get(), dpy_.root(),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  dpy_.sync();
  plat::EventManager::current().setHandler(dpy_.fd(), this);
}

void DisplayChange::processEvent(int) {
  bool changed = false;
  while (XPending(dpy_.get())) {
    XEvent e;
    XNextEvent(dpy_.get(), &e);
    XRRUpdateConfiguration(&e);
    if (e.type == eventBase_ + RRScreenChangeNotify || e.type == eventBase_ + RRNotify)
      changed = true;
  }
  if (changed) callback_->displayChanged();
}

}  // namespace os

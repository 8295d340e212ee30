// The local-input blocking library the agent loads from its own folder. While blocked, every
// physical keyboard and pointer (the X server's slave devices other than the XTest ones, through
// which the agent injects the viewer's input) is grabbed by this library's own X connection:
// a grabbed slave is detached from its master for the grab's life, so its events reach no
// window while the injected ones still do. Grabs end with their connection, so a process that
// dies while blocking gives the user's input back at once.
//
// The block and the unblock come from one thread; the state is guarded all the same.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <mutex>
#include <vector>

namespace {

std::mutex lock;
Display* dpy = nullptr;
std::vector<int> grabbed;

bool isXTestDevice(Display* d, int device, Atom xtestProp) {
  if (xtestProp == None) return false;
  int count = 0;
  Atom* props = XIListProperties(d, device, &count);
  bool found = false;
  for (int i = 0; i < count && !found; i++)
    found = props[i] == xtestProp;
  XFree(props);
  return found;
}

void release() {
  if (!dpy) return;
  for (int device : grabbed)
    XIUngrabDevice(dpy, device, CurrentTime);
  grabbed.clear();
  XCloseDisplay(dpy);  // flushes the ungrabs; closing alone would end the grabs too
  dpy = nullptr;
}

// Grabs the physical slaves of the kinds asked for; false (nothing grabbed) on any failure.
bool grab(bool keyboards, bool pointers) {
  dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  int opcode, event, error, major = 2, minor = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(dpy, &major, &minor) != Success) {
    release();
    return false;
  }
  Atom xtestProp = XInternAtom(dpy, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(dpy, XIAllDevices, &count);
  // No event is selected: what the grabbed devices produce is dropped by the server.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask = {XIAllDevices, sizeof(bits), bits};
  bool ok = devices != nullptr;
  for (int i = 0; ok && i < count; i++) {
    const XIDeviceInfo& d = devices[i];
    bool wanted = (d.use == XISlaveKeyboard && keyboards) || (d.use == XISlavePointer && pointers);
    if (!wanted || isXTestDevice(dpy, d.deviceid, xtestProp)) continue;
    ok = XIGrabDevice(dpy, d.deviceid, DefaultRootWindow(dpy), CurrentTime, None, XIGrabModeAsync,
                      XIGrabModeAsync, False, &mask) == GrabSuccess;
    if (ok) grabbed.push_back(d.deviceid);
  }
  if (devices) XIFreeDeviceInfo(devices);
  if (!ok) {
    release();
    return false;
  }
  XSync(dpy, False);
  return true;
}

}  // namespace

// enableKeyboard, enableMouse: 0 blocks that kind of physical input, anything else lets it
// through. Returns nonzero when the asked state holds.
extern "C" __attribute__((visibility("default"))) int WM_Hooks_EnableRealInputs(int enableKeyboard,
                                                                                int enableMouse) {
  std::lock_guard<std::mutex> g(lock);
  release();
  if (enableKeyboard && enableMouse) return 1;
  return grab(!enableKeyboard, !enableMouse) ? 1 : 0;
}

/*
 * Watches and sets the X11 CLIPBOARD selection from a worker thread that has its own display
 * connection and a hidden window. The user-interface side (enable, setText, kicked) and the thread
 * share the fields of shared_ under its mutex. The UI side wakes the thread through wake_, and the
 * thread reports text it received in shared_.changed, then kicks kicker_ so kicked runs on the
 * owning thread. The thread is started by ensureThread and ended by stopThread, which sets stop,
 * wakes and joins it.
 */
#include <ui/ClipboardMonitor.h>

#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

namespace ui {

namespace {

plat::LogSrc vlog("Clipboard");
plat::LogSrc tlog("ClipboardThread");

// ISO 8859-1 (the STRING type) to UTF-8.
std::string latin1ToUtf8(const unsigned char* data, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // Latin-1 code points below 0x100 become two UTF-8 bytes: for example, 0xE9 gives 0xC0|3 =
    // 0xC3 and 0x80|0x29 = 0xA9.
    if (data[i] < 0x80) {
      out += static_cast<char>(data[i]);
    } else {
      out += static_cast<char>(0xC0 | (data[i] >> 6));
      out += static_cast<char>(0x80 | (data[i] & 0x3F));
    }
  }
  return out;
}

struct Atoms {
  explicit Atoms(Display* d)
      : clipboard(XInternAtom(d, "CLIPBOARD", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        text(XInternAtom(d, "TEXT", False)),
        targets(XInternAtom(d, "TARGETS", False)),
        incr(XInternAtom(d, "INCR", False)),
        property(XInternAtom(d, "KANDREL_CLIPBOARD", False)) {}
  Atom clipboard, utf8, text, targets, incr, property;
};

// The text another client put on the clipboard, from the property it was converted into; none
// when it is not text or too long.
std::optional<std::string> takeText(Display* d, Window w, const Atoms& atoms) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is asked in 32-bit units with one to spare. For a limit of 1000 bytes that is 251
  // words (1004 bytes), so text just over the limit shows up as too long rather than cut.
  const long maxWords = ClipboardMonitor::kMaxLength / 4 + 1;
  if (XGetWindowProperty(d, w, atoms.property, 0, maxWords, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<std::string> text;
  // An INCR answer, bytes left unread, or a count above the limit all mean the text is too long.
  // In each case the property is still deleted and no text is returned.
  if (type == atoms.incr || after > 0 ||
      count > static_cast<unsigned long>(ClipboardMonitor::kMaxLength))
    tlog.info("Clipboard text longer than %d bytes ignored", ClipboardMonitor::kMaxLength);
  else if (format == 8 && type == atoms.utf8)
    text.emplace(reinterpret_cast<const char*>(data), count);
  else if (format == 8 && type == XA_STRING)
    text = latin1ToUtf8(data, count);
  if (data) XFree(data);
  XDeleteProperty(d, w, atoms.property);
  return text;
}

// Answers a client that asks for the text this thread owns.
void serve(const os::XDisplay& dpy, const XSelectionRequestEvent& r, const Atoms& atoms,
           const std::string* owned) {
  Display* d = dpy.get();
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  // Clients of the first conventions name no property: the target stands for it.
  const Atom property = r.property == None ? r.target : r.property;
  // The trap catches errors from a requestor window that is gone by the time it is written to.
  os::XErrorTrap trap(dpy);
  // Other selections and unknown targets leave property None, which is a refusal. The reply is
  // sent in every case, so the requestor is not left waiting. TEXT is answered as UTF8_STRING.
  if (owned && r.selection == atoms.clipboard) {
    if (r.target == atoms.targets) {
      const Atom list[] = {atoms.targets, atoms.utf8, atoms.text};
      XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 3);
      reply.property = property;
    } else if (r.target == atoms.utf8 || r.target == atoms.text) {
      XChangeProperty(d, r.requestor, property, atoms.utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(owned->data()),
                      static_cast<int>(owned->size()));
      reply.property = property;
    }
  }
  XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  // A requestor that went away meanwhile is no fault of ours.
  if (int error = trap.sync()) tlog.debug("Serving the clipboard: X error %d", error);
}

}  // namespace

ClipboardMonitor::ClipboardMonitor(Callback* callback, const char* displayName)
    : callback_(callback), displayName_(displayName ? displayName : "") {}

ClipboardMonitor::~ClipboardMonitor() {
  stopThread();
}

// stop is cleared before the start; otherwise the stop left by an earlier stopThread would end the
// new thread at once.
void ClipboardMonitor::ensureThread() {
  if (thread_) return;
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.stop = false;
  }
  thread_.reset(new plat::Thread("ClipboardThread", static_cast<plat::ThreadRunner*>(this)));
  thread_->start();
}

void ClipboardMonitor::stopThread() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.stop = true;
  }
  // Waking comes before the join, so the thread's poll returns and sees stop. wake_ is reset
  // afterwards so the next thread does not start with a stale wake.
  wake_.set();
  thread_->join();
  thread_.reset();
  wake_.reset();
  std::lock_guard<std::mutex> lock(shared_.mutex);
  // Ownership ends with the thread's window, and text received but not yet delivered is dropped.
  shared_.owning = false;
  shared_.changed.reset();
}

void ClipboardMonitor::enable(bool on) {
  if (on == enabled_) return;
  vlog.debug("%s", on ? "Enabling" : "Disabling");
  enabled_ = on;
  bool owning;
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.watch = on;
    owning = shared_.owning || shared_.toSet;
  }
  // Disabling keeps the thread while it owns text or has text to take, so other clients can still
  // paste what was set here.
  if (on || owning) {
    ensureThread();
    wake_.set();
  } else {
    stopThread();
  }
}

void ClipboardMonitor::setText(const char* text, int length) {
  if (length < 0 || length > kMaxLength) {
    vlog.info("Clipboard text longer than %d bytes ignored", kMaxLength);
    return;
  }
  std::string t(text, static_cast<size_t>(length));
  // lastText_ holds the last text in either direction, so text received from another client and
  // set back unchanged is not taken again.
  if (t == lastText_) return;
  lastText_ = t;
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.toSet = std::move(t);
  }
  ensureThread();
  wake_.set();
}

void ClipboardMonitor::kicked(plat::Kicker*) {
  std::optional<std::string> text;
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    text.swap(shared_.changed);
  }
  // Text that arrives while disabled, or that equals lastText_, is dropped without a callback.
  if (!text || !enabled_ || *text == lastText_) return;
  lastText_ = *text;
  callback_->clipboardChanged(static_cast<int>(lastText_.size()), lastText_.c_str());
}

void ClipboardMonitor::run(plat::Thread*) {
  try {
    os::XDisplay dpy(displayName_.c_str());
    Display* d = dpy.get();
    int fixesEvent = 0, fixesError = 0;
    // Without XFIXES, owner changes cannot be heard. The exception is caught below, logged, and
    // the thread ends.
    if (!XFixesQueryExtension(d, &fixesEvent, &fixesError))
      throw plat::Exception("Clipboard: no XFIXES extension");
    const Atoms atoms(d);
    // A 1x1 window outside the screen is both the selection owner and the requestor of
    // conversions.
    Window w = XCreateSimpleWindow(d, dpy.root(), -10, -10, 1, 1, 0, 0, 0);
    XFixesSelectSelectionInput(d, w, atoms.clipboard, XFixesSetSelectionOwnerNotifyMask);
    std::string owned;
    bool owning = false;
    pollfd fds[2] = {{dpy.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    for (;;) {
      bool watch;
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        if (shared_.stop) break;
        watch = shared_.watch;
        if (shared_.toSet) {
          owned = std::move(*shared_.toSet);
          shared_.toSet.reset();
          XSetSelectionOwner(d, atoms.clipboard, w, CurrentTime);
          // Ownership is checked by asking the server back, since setting the owner reports no
          // failure.
          owning = XGetSelectionOwner(d, atoms.clipboard) == w;
          if (!owning) tlog.error("Could not take the clipboard");
        }
        shared_.owning = owning;
      }
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == fixesEvent + XFixesSelectionNotify) {
          const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
          // The thread's own taking of the clipboard is not a change to fetch.
          if (n.owner == w) continue;
          owning = false;
          // A conversion is asked only while watching and only when someone owns the clipboard. It
          // uses the change's timestamp.
          if (watch && n.owner != None)
            XConvertSelection(d, atoms.clipboard, atoms.utf8, atoms.property, w,
                              n.selection_timestamp);
        } else if (e.type == SelectionNotify) {
          // A property of None means the owner refused the conversion.
          if (e.xselection.property == None) continue;
          std::optional<std::string> text = takeText(d, w, atoms);
          if (!text) continue;
          {
            std::lock_guard<std::mutex> lock(shared_.mutex);
            shared_.changed = std::move(text);
          }
          kicker_.kick();
        } else if (e.type == SelectionRequest) {
          serve(dpy, e.xselectionrequest, atoms, owning ? &owned : nullptr);
        } else if (e.type == SelectionClear) {
          owning = false;
        }
      }
      {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.owning = owning;
      }
      XFlush(d);
      // poll blocks until X events or a wake arrive. The wake is cleared so the next poll can
      // block again.
      if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) wake_.reset();
      // A lost connection ends the thread at once, skipping the window's destruction, and reports
      // ownership lost.
      if (dpy.lost() || (fds[0].revents & (POLLHUP | POLLERR))) {
        tlog.info("The X server closed the connection");
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.owning = false;
        return;
      }
    }
    // XSync makes sure the window's destruction is sent before dpy goes out of scope.
    XDestroyWindow(d, w);
    XSync(d, False);
  } catch (plat::Exception& e) {
    tlog.error("%s", e.str());
  }
}

}  // namespace ui

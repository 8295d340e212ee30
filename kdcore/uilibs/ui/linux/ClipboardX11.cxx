/*
 * Watches and serves the CLIPBOARD selection over its own X connection and reads other owners'
 * text. The X11 object owns a hidden window that receives XFixes owner-change events and, once
 * own() succeeds, SelectionRequest events; dispatchQueued drains the connection into dispatch,
 * which reports changes to the callback, answers requests through serve and send, and advances
 * multi-piece transfers as requestors delete their property. Reads go the other way: readText asks
 * the owner to convert into a short-lived Requestor window, waitFor polls the connection and the
 * interrupt event until the answer arrives, and fetch collects the property whole or in INCR
 * pieces. holding_ tracks whether window_ is the owner, and Clipboard forwards to these methods.
 */
#include <ui/linux/ClipboardX11.h>

#include <ui/Clipboard.h>
#include <ui/ClipboardText.h>

#include <plat/LogSrc.h>
#include <plat/time.h>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace ui {

namespace {

plat::LogSrc llog("ClipboardListener");
plat::LogSrc clog("Clipboard");

// How long the clipboard's owner may take to answer, and between two pieces of a long text.
constexpr int kAnswerMs = 1500;
// A requestor that has not asked for the next piece for this long has given up.
constexpr int64_t kStaleTransferMs = 30000;
// Texts longer than this are served in pieces.
constexpr size_t kMaxPiece = 256 * 1024;

// Thrown into a read when the thread is told to stop.
class ClipboardStopped : public plat::Exception {
 public:
  ClipboardStopped() noexcept : plat::Exception("stopped while reading the clipboard") {
    setTypeName("Stopped");
  }
};

// Bundles the window and property for isNewValue, which receives it through a const void*.
struct PropertyKey {
  Window window;
  Atom property;
};

// arg must point to a Window: matches the SelectionNotify sent to that requestor.
bool isSelectionNotify(const XEvent& e, const void* window) {
  return e.type == SelectionNotify && e.xselection.requestor == *static_cast<const Window*>(window);
}

// Only new values count, not deletions: the owner's writes of INCR pieces and serverTime's empty
// append.
bool isNewValue(const XEvent& e, const void* arg) {
  const auto* key = static_cast<const PropertyKey*>(arg);
  return e.type == PropertyNotify && e.xproperty.window == key->window &&
         e.xproperty.atom == key->property && e.xproperty.state == PropertyNewValue;
}

// Matches every property change on the window, so the notices queued before a multi-piece read can
// be thrown away.
bool isAnyPropertyNotify(const XEvent& e, const void* window) {
  return e.type == PropertyNotify && e.xproperty.window == *static_cast<const Window*>(window);
}

}  // namespace

// A window of this connection that a read converts the selection into, and that ends with the
// read: an owner still sending pieces of an abandoned text then writes to a window that is gone
// rather than into the next read's.
class ClipboardListener::X11::Requestor {
 public:
  // An off-screen 1x1 InputOnly window on the root, selecting PropertyChangeMask so the owner's
  // property writes arrive as events.
  explicit Requestor(const os::XDisplay& dpy) : d_(dpy.get()) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window = XCreateWindow(d_, dpy.root(), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                           CWEventMask, &attributes);
  }
  ~Requestor() { XDestroyWindow(d_, window); }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  Window window;

 private:
  Display* d_;
};

ClipboardListener::X11::Atoms::Atoms(Display* d)
    : clipboard(XInternAtom(d, "CLIPBOARD", False)),
      utf8(XInternAtom(d, "UTF8_STRING", False)),
      text(XInternAtom(d, "TEXT", False)),
      textPlainUtf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
      targets(XInternAtom(d, "TARGETS", False)),
      timestamp(XInternAtom(d, "TIMESTAMP", False)),
      incr(XInternAtom(d, "INCR", False)),
      property(XInternAtom(d, "KANDREL_CLIPBOARD", False)),
      pid(XInternAtom(d, "_NET_WM_PID", False)) {}

ClipboardListener::X11::X11(Callback* callback, const char* displayName,
                            const plat::Event& interrupt, std::atomic<bool>& holding)
    : callback_(callback),
      interrupt_(interrupt),
      holding_(holding),
      dpy_(displayName),
      d_(dpy_.get()),
      atoms_(d_) {
  // The request limits are in 4-byte units, and the extended size is 0 without BIG-REQUESTS, hence
  // the max. With 65535 units the limit is 262140 - 1024 = 261116 bytes, below kMaxPiece, so that
  // becomes the piece size. The 1024 bytes are left for the request header.
  const long maxRequest = std::max(XExtendedMaxRequestSize(d_), XMaxRequestSize(d_));
  chunk_ = std::min<size_t>(kMaxPiece, static_cast<size_t>(maxRequest) * 4 - 1024);
  // window_ owns the selection, receives the XFixes events, and holds the property that serverTime
  // appends to.
  window_ = XCreateSimpleWindow(d_, dpy_.root(), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d_, window_, PropertyChangeMask);
  int fixesError = 0;
  // fixesEvent_ is the extension's event base; dispatch matches base + XFixesSelectionNotify, and
  // -1 turns that branch off.
  if (XFixesQueryExtension(d_, &fixesEvent_, &fixesError)) {
    XFixesSelectSelectionInput(d_, window_, atoms_.clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    llog.debug("Registered via XFixes");
  } else {
    fixesEvent_ = -1;
    llog.error("The display has no XFIXES extension: changes of the clipboard are not seen");
  }
  XFlush(d_);
  // processEvent then runs whenever the connection's descriptor becomes readable on this thread's
  // event manager.
  plat::EventManager::current().setHandler(dpy_.fd(), this);
}

ClipboardListener::X11::~X11() {
  // The handler goes first so that no processEvent arrives for an object being torn down.
  if (eventManager()) eventManager()->setHandler(dpy_.fd(), nullptr);
  holding_ = false;
  os::XErrorTrap trap(dpy_);
  XDestroyWindow(d_, window_);
  trap.sync();
}

void ClipboardListener::X11::processEvent(int fd) {
  dispatchQueued();
  // Once the connection is lost, the descriptor is no longer watched, and holding_ is cleared
  // because this window can no longer serve.
  if (dpy_.lost()) {
    llog.error("The X server closed the connection: the clipboard is no longer watched");
    eventManager()->setHandler(fd, nullptr);
    holding_ = false;
  }
}

void ClipboardListener::X11::dispatchQueued() {
  // QueuedAfterReading also takes in whatever the socket holds. The flush afterwards sends the
  // replies and property writes that dispatch produced.
  while (!dpy_.lost() && XEventsQueued(d_, QueuedAfterReading) > 0) {
    XEvent e;
    XNextEvent(d_, &e);
    dispatch(e);
  }
  XFlush(d_);
}

void ClipboardListener::X11::dispatch(XEvent& e) {
  if (fixesEvent_ >= 0 && e.type == fixesEvent_ + XFixesSelectionNotify) {
    callback_->clipboardChanged();
  } else if (e.type == SelectionRequest) {
    serve(e.xselectionrequest);
  } else if (e.type == SelectionClear) {
    // Only the loss of CLIPBOARD by window_ counts. With owned_ cleared, serve refuses every later
    // request.
    if (e.xselectionclear.window == window_ && e.xselectionclear.selection == atoms_.clipboard) {
      owned_.reset();
      ownedLatin1_.reset();
      holding_ = false;
    }
  } else if (e.type == PropertyNotify) {
    // Deletion is how a requestor asks for the next piece.
    if (e.xproperty.state == PropertyDelete) continueTransfer(e.xproperty);
  } else if (e.type == DestroyNotify) {
    // Requestors' DestroyNotify arrives because send selects StructureNotifyMask on their windows.
    dropTransfers(e.xdestroywindow.window);
  }
}

bool ClipboardListener::X11::ownsClipboard() {
  // A round trip to the server on every call.
  return XGetSelectionOwner(d_, atoms_.clipboard) == window_;
}

// --- serving ---------------------------------------------------------------------------------

void ClipboardListener::X11::serve(const XSelectionRequestEvent& r) {
  // The reply starts as a refusal (property None) and names the property only once a target has
  // been written.
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = d_;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  reply.property = None;
  // Clients of the first conventions name no property: the target stands for it.
  const Atom property = r.property == None ? r.target : r.property;
  os::XErrorTrap trap(dpy_);
  // Serves only while a text is held, and only for requests addressed to window_ for CLIPBOARD.
  // Any other request still gets the refusal below.
  if (owned_ && r.owner == window_ && r.selection == atoms_.clipboard) {
    bool ok = false;
    if (r.target == atoms_.targets) {
      // The text is offered as UTF8_STRING, text/plain;charset=utf-8, TEXT and STRING.
      const Atom list[] = {atoms_.targets,       atoms_.timestamp, atoms_.utf8,
                           atoms_.textPlainUtf8, atoms_.text,      XA_STRING};
      XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), std::size(list));
      ok = true;
    } else if (r.target == atoms_.timestamp) {
      // The server time own() took ownership with. Xlib takes format-32 property data as longs.
      const long time = static_cast<long>(ownedAt_);
      XChangeProperty(d_, r.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      ok = true;
    } else if (r.target == atoms_.utf8 || r.target == atoms_.text ||
               r.target == atoms_.textPlainUtf8) {
      // TEXT is answered with the UTF8_STRING type.
      ok = send(r.requestor, property, r.target == atoms_.text ? atoms_.utf8 : r.target, owned_);
    } else if (r.target == XA_STRING) {
      // Converted once per owned text and reused; own() and SelectionClear reset it.
      if (!ownedLatin1_)
        ownedLatin1_ = std::make_shared<const std::string>(clipboardTextToLatin1(*owned_));
      ok = send(r.requestor, property, XA_STRING, ownedLatin1_);
    }
    if (ok) reply.property = property;
  }
  // Sent even when refused, so that the requestor does not wait out its timeout.
  XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  // A requestor that went away meanwhile is no fault of ours.
  if (int error = trap.sync()) {
    llog.debug("Serving the clipboard: X error %d", error);
    // Drops any transfer to this requestor, including one send just began.
    dropTransfers(r.requestor);
  }
}

// Both paths return true. X errors from the writes only show at the caller's trap sync.
bool ClipboardListener::X11::send(Window requestor, Atom property, Atom type,
                                  std::shared_ptr<const std::string> data) {
  // With a chunk_ of 261116, a 261116-byte text goes in one write, while a text one byte longer is
  // announced as INCR.
  if (data->size() <= chunk_) {
    XChangeProperty(d_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return true;
  }
  const int64_t now = plat::monotonicMs();
  // Forgets transfers idle for over 30 s, and any earlier one to the same requestor and property,
  // so that a repeated request starts over from offset 0.
  transfers_.remove_if([&](const Transfer& t) {
    return now - t.lastMs > kStaleTransferMs ||
           (t.requestor == requestor && t.property == property);
  });
  // The requestor deletes the property to ask for each next piece.
  XSelectInput(d_, requestor, PropertyChangeMask | StructureNotifyMask);
  const long size = static_cast<long>(data->size());
  // The announcement holds the total size as a single 32-bit item.
  XChangeProperty(d_, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  llog.debug("Serving %ld bytes in pieces", size);
  transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0, now});
  return true;
}

void ClipboardListener::X11::continueTransfer(const XPropertyEvent& e) {
  auto t = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
    return t.requestor == e.window && t.property == e.atom;
  });
  if (t == transfers_.end()) return;
  // Pieces for 600000 bytes with a chunk_ of 261116: 261116, 261116, 77768, then 0. The final
  // empty write ends the transfer.
  const size_t n = std::min(chunk_, t->data->size() - t->offset);
  os::XErrorTrap trap(dpy_);
  XChangeProperty(d_, t->requestor, t->property, t->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(t->data->data() + t->offset),
                  static_cast<int>(n));
  t->offset += n;
  t->lastMs = plat::monotonicMs();
  // Copied out because both dropTransfers and erase invalidate t.
  const Window requestor = t->requestor;
  if (trap.sync()) {
    // The requestor went away.
    dropTransfers(requestor);
    return;
  }
  // Not done until the empty piece that ends the text has been written.
  if (n > 0) return;
  transfers_.erase(t);
  // The requestor's events are deselected only when no other transfer to it remains; the trap
  // absorbs an error if its window is gone.
  if (std::none_of(transfers_.begin(), transfers_.end(),
                   [&](const Transfer& o) { return o.requestor == requestor; })) {
    os::XErrorTrap quiet(dpy_);
    XSelectInput(d_, requestor, NoEventMask);
    quiet.sync();
  }
}

void ClipboardListener::X11::dropTransfers(Window requestor) {
  if (requestor == None) return;
  transfers_.remove_if([&](const Transfer& t) { return t.requestor == requestor; });
}

Time ClipboardListener::X11::serverTime() {
  // An empty append changes nothing but brings a PropertyNotify carrying the server's time.
  XChangeProperty(d_, window_, atoms_.property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  const PropertyKey key{window_, atoms_.property};
  // Waits up to kAnswerMs and throws through waitFor. The timestamp is a real server time for
  // XSetSelectionOwner and the TIMESTAMP target.
  return waitFor(&isNewValue, &key, "SetSelectionOwner", None).xproperty.time;
}

// The text is stored before taking ownership so that requests arriving right away can be served.
// If the server keeps another owner, the text is dropped and the call throws.
void ClipboardListener::X11::own(std::string text) {
  owned_ = std::make_shared<const std::string>(std::move(text));
  ownedLatin1_.reset();
  ownedAt_ = serverTime();
  XSetSelectionOwner(d_, atoms_.clipboard, window_, ownedAt_);
  if (!ownsClipboard()) {
    owned_.reset();
    holding_ = false;
    throw plat::Exception("SetSelectionOwner: the clipboard could not be taken");
  }
  holding_ = true;
}

// --- reading ---------------------------------------------------------------------------------

XEvent ClipboardListener::X11::waitFor(bool (*match)(const XEvent&, const void*), const void* arg,
                                       const char* operation, Window owner) {
  struct Pred {
    bool (*match)(const XEvent&, const void*);
    const void* arg;
  } pred{match, arg};
  // Pred carries both the match function and its argument through XCheckIfEvent's single XPointer.
  auto predicate = [](Display*, XEvent* e, XPointer p) -> Bool {
    auto* pr = reinterpret_cast<const Pred*>(p);
    return pr->match(*e, pr->arg) ? True : False;
  };
  // The deadline is fixed once, so the whole wait is bounded by kAnswerMs however many polls it
  // takes.
  const int64_t deadline = plat::monotonicMs() + kAnswerMs;
  for (;;) {
    XEvent e;
    // XCheckIfEvent flushes output, reads the connection and removes only a matching event. Other
    // events stay queued for dispatchQueued.
    if (XCheckIfEvent(d_, &e, predicate, reinterpret_cast<XPointer>(&pred))) return e;
    const int64_t left = deadline - plat::monotonicMs();
    // The timeout carries the owner's pid, which is 0 when unknown.
    if (left <= 0) throw OpenClipboardFail(operation, ETIMEDOUT, ownerPid(owner));
    pollfd fds[2] = {{dpy_.fd(), POLLIN, 0}, {interrupt_.fd(), POLLIN, 0}};
    // EINTR simply goes round again with the remaining time.
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
      throw plat::SystemException("poll", errno);
    if (fds[1].revents & POLLIN) throw ClipboardStopped();
    if (dpy_.lost() || (fds[0].revents & (POLLHUP | POLLERR)))
      throw plat::Exception("The X server closed the connection");
  }
}

unsigned long ClipboardListener::X11::ownerPid(Window owner) {
  // Returns 0 for None or when _NET_WM_PID is missing, of another shape, or unreadable; any X
  // error stays in the trap.
  if (owner == None) return 0;
  os::XErrorTrap trap(dpy_);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long pid = 0;
  if (XGetWindowProperty(d_, owner, atoms_.pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1)
    pid = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  trap.sync();
  return pid;
}

ClipboardListener::X11::Fetched ClipboardListener::X11::fetch(Window window, Window owner,
                                                              int limit) {
  // Reads the whole property (deleting it when asked), or only its type and size.
  auto read = [&](bool whole, bool remove, Fetched& into, unsigned long* bytesLeft) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const long words = whole ? LONG_MAX / 4 : 0;
    if (XGetWindowProperty(d_, window, atoms_.property, 0, words, remove ? True : False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success)
      throw plat::Exception("GetWindowProperty: the clipboard's text could not be read");
    into.type = type;
    if (whole && data) {
      // Xlib returns format-32 items as longs, so each item occupies sizeof(long) bytes in the
      // appended data.
      const size_t bytes = count * static_cast<size_t>(format == 32 ? sizeof(long) : format / 8);
      into.bytes.append(reinterpret_cast<const char*>(data), bytes);
    }
    if (data) XFree(data);
    if (bytesLeft) *bytesLeft = after;
    return format;
  };

  Fetched result;
  unsigned long size = 0;
  // Asks for the size first so that an overlong text is refused before it is transferred.
  read(false, false, result, &size);
  if (result.type != atoms_.incr) {
    if (size > static_cast<unsigned long>(limit)) {
      // The property is deleted before throwing, so the owner's data does not linger.
      XDeleteProperty(d_, window, atoms_.property);
      throw ClipboardTooLong(static_cast<int64_t>(size), limit);
    }
    // Reads and deletes in one request.
    read(true, true, result, nullptr);
    return result;
  }

  // In pieces: the property holds a lower bound of the size; deleting it asks for each piece,
  // and an empty piece ends the text.
  Fetched hint;
  read(true, false, hint, nullptr);
  const int64_t lowerBound =
      hint.bytes.size() >= sizeof(long) ? *reinterpret_cast<const long*>(hint.bytes.data()) : 0;
  if (lowerBound > limit) throw ClipboardTooLong(lowerBound, limit);
  llog.debug("Reading a text of at least %lld bytes in pieces", static_cast<long long>(lowerBound));
  // What the owner's first write announced is queued already; only later writes are pieces.
  XEvent stale;
  while (XCheckIfEvent(
      d_, &stale,
      [](Display*, XEvent* e, XPointer w) -> Bool {
        return isAnyPropertyNotify(*e, w) ? True : False;
      },
      reinterpret_cast<XPointer>(&window))) {
  }
  // Deleting the INCR property tells the owner to start sending pieces.
  XDeleteProperty(d_, window, atoms_.property);
  const PropertyKey key{window, atoms_.property};
  for (;;) {
    waitFor(&isNewValue, &key, "INCR", owner);
    Fetched piece;
    unsigned long left = 0;
    // left is the size of the new piece. An empty piece ends the text.
    read(false, false, piece, &left);
    if (left == 0) {
      XDeleteProperty(d_, window, atoms_.property);
      return result;
    }
    // Checked before the piece is read: with a limit of 1000 and 900 bytes already held, a
    // 200-byte piece throws with a size of 1100.
    if (result.bytes.size() + left > static_cast<size_t>(limit))
      throw ClipboardTooLong(static_cast<int64_t>(result.bytes.size() + left), limit);
    read(true, true, piece, nullptr);
    // The type is taken from the pieces, since the INCR property itself has type INCR.
    result.type = piece.type;
    result.bytes += piece.bytes;
  }
}

std::optional<std::string> ClipboardListener::X11::readText(int limit) {
  const Window owner = XGetSelectionOwner(d_, atoms_.clipboard);
  // A missing owner yields nullopt without an error.
  if (owner == None) return std::nullopt;
  // The window lasts for this read only and is destroyed on return or when a call throws.
  Requestor requestor(dpy_);
  // UTF8_STRING is tried first. A refusal, or data of a type other than the text types, falls
  // through to STRING.
  for (Atom target : {atoms_.utf8, static_cast<Atom>(XA_STRING)}) {
    XConvertSelection(d_, atoms_.clipboard, target, atoms_.property, requestor.window, CurrentTime);
    XEvent answer = waitFor(&isSelectionNotify, &requestor.window, "ConvertSelection", owner);
    if (answer.xselection.property == None) continue;
    Fetched f = fetch(requestor.window, owner, limit);
    if (f.type == atoms_.utf8 || f.type == atoms_.textPlainUtf8)
      return clipboardTextFrom(ClipboardEncoding::Utf8, f.bytes.data(), f.bytes.size());
    if (f.type == XA_STRING)
      return clipboardTextFrom(ClipboardEncoding::Latin1, f.bytes.data(), f.bytes.size());
  }
  return std::nullopt;
}

// --- the portable faces ----------------------------------------------------------------------

ClipboardListener::ClipboardListener(Callback* callback, const char* displayName,
                                     const plat::Event& interrupt, std::atomic<bool>& holding)
    : x11_(std::make_unique<X11>(callback, displayName, interrupt, holding)) {}

ClipboardListener::~ClipboardListener() = default;

bool ClipboardListener::ownsClipboard() {
  return x11_->ownsClipboard();
}

void ClipboardListener::dispatchQueued() {
  x11_->dispatchQueued();
}

Clipboard::Clipboard(ClipboardListener& owner) : owner_(owner) {
  clog.debug("opening clipboard");
}

Clipboard::~Clipboard() {
  clog.debug("closed clipboard");
}

std::optional<std::string> Clipboard::getText() {
  // The longest text accepted comes from the maxClipboardIpcLength parameter.
  return owner_.x11().readText(params::maxClipboardIpcLength.getValue());
}

void Clipboard::setText(std::string text) {
  // Throws if the server does not make window_ the owner.
  owner_.x11().own(std::move(text));
}

}  // namespace ui

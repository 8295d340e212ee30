/*
 * Routes window messages to handlers. windowProc is the procedure of the built-in classes and is
 * also installed on other windows by subclassing. It asks the thread-wide handlers, then the
 * handler of the Window a message concerns. A message none of them takes goes to the window's
 * previous procedure or the default one. Each thread keeps its own handle-to-Window map, handler
 * list, in-progress dispatch snapshots and pumper, so a Window is found only on the thread that
 * registered it. ThreadWindow runs one window and its message loop on a thread of its own.
 */
#include <os/Window.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace os {

namespace {

plat::LogSrc shatterLog("WMShatter");

const char* const kWindowClass = "os::Window";
const char* const kDialogClass = "os::Window::Dialog";

// The handlers one dispatch still has to ask, taken from the front.
struct MsgHandlerSnapshot {
  MsgHandlerSnapshot();
  ~MsgHandlerSnapshot();
  Window::MsgHandler* next() {
    if (handlers.empty()) return nullptr;
    Window::MsgHandler* h = handlers.front();
    handlers.pop_front();
    return h;
  }
  std::deque<Window::MsgHandler*> handlers;
};

struct ThreadState {
  std::map<Hwnd, Window*> hwndMap;
  std::vector<Window::MsgHandler*> threadMsgHandlers;
  std::vector<MsgHandlerSnapshot*> tmpMhs;
  Window::ThreadPumper* thrPumper = nullptr;
};

// Per thread, so the windows and handlers of one thread are never seen by another.
thread_local ThreadState tls;

std::vector<MsgHandlerSnapshot*>& tmpMhs() {
  return tls.tmpMhs;
}

// Dispatch works on a copy of the handler list, so a handler may add thread handlers without
// disturbing the dispatch in progress.
MsgHandlerSnapshot::MsgHandlerSnapshot()
    : handlers(tls.threadMsgHandlers.begin(), tls.threadMsgHandlers.end()) {
  tmpMhs().push_back(this);
}

// Snapshots nest when a handler causes another message to be dispatched, and must end in reverse
// order of creation.
MsgHandlerSnapshot::~MsgHandlerSnapshot() {
  PLAT_ASSERT(!tmpMhs().empty());
  PLAT_ASSERT(tmpMhs().back() == this);
  tmpMhs().pop_back();
}

// Asks the thread handlers, then x's own handler, until one takes the message.
template <typename Ask>
bool askHandlers(Window* x, Ask ask) {
  MsgHandlerSnapshot snapshot;
  while (Window::MsgHandler* h = snapshot.next())
    if (ask(h)) return true;
  // The thread handlers come first, so they can take a message before any window's handler sees
  // it. With a null window only the thread handlers are asked.
  return x && x->getHandler() && ask(x->getHandler());
}

// Guarded by a lock since several threads may create their first windows at once. The atom is
// cached per name for the life of the process.
ClassAtom builtinClass(const char* name, unsigned style, bool dialogExtra) {
  static std::mutex lock;
  static std::map<std::string, ClassAtom> atoms;
  std::lock_guard<std::mutex> l(lock);
  ClassAtom& atom = atoms[name];
  // A failed registration is tried again at the next use.
  if (!atom) atom = Window::registerClass(name, windowProc, style, dialogExtra);
  return atom;
}

// Low and high 16 bits of a parameter: 0x00020005 gives 5 and 2.
int loWord(WParam w) {
  return static_cast<int>(w & 0xFFFF);
}
int hiWord(WParam w) {
  return static_cast<int>((w >> 16) & 0xFFFF);
}

}  // namespace

Window::Window(Hwnd h, bool own) : hwnd(h), owned(own) {}

Window::Window(MsgHandler* h) : handler(h) {}

Window::~Window() {
  destroyWindow();
}

void Window::destroyWindow() {
  // Only a hooked window is unhooked, meaning one with a handler or created here. Its map entry is
  // erased only if it still points at this object. The previous procedure is restored only while
  // windowProc is installed, so a procedure set later by other code is left in place.
  if (hwnd && (handler || owned)) {
    auto it = tls.hwndMap.find(hwnd);
    if (it != tls.hwndMap.end() && it->second == this) tls.hwndMap.erase(it);
    if (getWindowProc(hwnd) == windowProc) setWindowProc(hwnd, prevWndProc);
    prevWndProc = nullptr;
  }
  // A pumper on this window forgets it, so the pumper's destructor kills no timer on a handle that
  // is gone.
  if (tls.thrPumper && tls.thrPumper->window == this) tls.thrPumper->window = nullptr;
  // A wrapped handle that is not owned is left to exist.
  if (hwnd && owned) os::destroyWindow(hwnd);
  owned = false;
  hwnd = 0;
}

void Window::hookNew(Hwnd h) {
  hwnd = h;
  // A built-in class has no earlier procedure, so unhandled messages go to the default one. A
  // value set beforehand, as by createDialog, is kept.
  if (!prevWndProc) prevWndProc = safeDefWindowProc;
  registerHwnd(h, this, true);
}

void Window::create(const char* className, const char* title, unsigned style, int x, int y,
                    int width, int height, Hwnd parent, unsigned exStyle, uintptr_t menuOrId) {
  destroyWindow();
  // A null class name selects the built-in class, whose procedure is windowProc. WM_NCCREATE then
  // calls hookNew with this object, which was passed as the creation parameter, so the window is
  // registered before createWindowEx returns.
  ClassAtom atom = className ? 0 : builtinClass(kWindowClass, CS_DBLCLKS, false);
  Hwnd h = createWindowEx(exStyle, className, atom, title, style, x, y, width, height, parent,
                          menuOrId, this);
  if (!h) {
    // errno is saved at once, before other calls can change it.
    int err = errno;
    hwnd = 0;
    prevWndProc = nullptr;
    throw plat::SystemException("CreateWindowEx", err);
  }
  hwnd = h;
  owned = true;
  // A window of another class: hooked only when there is a handler to route to.
  if (handler && !prevWndProc) subclass(handler);
}

void Window::createChild(const char* className, Hwnd parent, const char* title, unsigned style,
                         unsigned exStyle, const rfb::Rect& r, uintptr_t id) {
  // Children made here are visible and clip their siblings; createHiddenChild leaves WS_VISIBLE
  // out and always uses the built-in class.
  create(className, title, style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, r.x1, r.y1, r.width(),
         r.height(), parent, exStyle, id);
}

void Window::createHiddenChild(Hwnd parent, unsigned style, unsigned exStyle, const rfb::Rect& r,
                               uintptr_t id) {
  create(nullptr, " ", style | WS_CHILD | WS_CLIPSIBLINGS, r.x1, r.y1, r.width(), r.height(),
         parent, exStyle, id);
}

void Window::createDialog(const char* title, unsigned style, unsigned exStyle, const rfb::Rect& r,
                          Hwnd parent) {
  destroyWindow();
  // create calls destroyWindow again, but with hwnd already 0 that keeps this value. hookNew then
  // keeps it, and create does not subclass the dialog.
  prevWndProc = safeDefWindowProc;  // stands for the dialog procedure
  create(kDialogClass, title, style, r.x1, r.y1, r.width(), r.height(), parent, exStyle, 0);
}

void Window::subclass(MsgHandler* h) {
  handler = h;
  // Without a handle the handler is only stored. With a procedure already hooked, only the handler
  // changes.
  if (!hwnd || prevWndProc) return;
  WndProc wndProc = getWindowProc(hwnd);
  WndProc sWndProc = windowProc;
  // Hooking twice would make windowProc its own previous procedure, so every unhandled message
  // would loop.
  PLAT_ASSERT(wndProc != sWndProc);
  prevWndProc = setWindowProc(hwnd, windowProc);
  registerHwnd(hwnd, this, true);
}

ClassAtom Window::registerClass(const char* className, WndProc proc, unsigned classStyle,
                                bool dialogExtra) {
  ClassAtom atom = registerClassEx(className, proc, classStyle, dialogExtra ? 30 : 0);
  if (!atom) throw plat::SystemException("RegisterClassEx", errno);
  return atom;
}

void Window::unregisterClass(ClassAtom atom) {
  os::unregisterClass(atom);
}

ClassAtom Window::dialogClass() {
  return builtinClass(kDialogClass, 0, true);
}

Window* Window::fromHwnd(Hwnd h) {
  auto it = tls.hwndMap.find(h);
  return it == tls.hwndMap.end() ? nullptr : it->second;
}

void Window::registerHwnd(Hwnd h, Window* w, bool add) {
  Window* existing = fromHwnd(h);
  if (add) {
    // A handle may be registered again only for the Window that already has it.
    PLAT_ASSERT(!existing || existing == w);
    tls.hwndMap[h] = w;
  } else {
    tls.hwndMap.erase(h);
  }
}

void Window::addThreadMsgHandler(MsgHandler* h, bool add) {
  if (add) {
    tls.threadMsgHandlers.push_back(h);
    return;
  }
  // Removed from every live snapshot as well, so dispatches in progress do not call it again.
  std::erase(tls.threadMsgHandlers, h);
  for (MsgHandlerSnapshot* s : tls.tmpMhs)
    std::erase(s->handlers, h);
}

const char* Window::getText(bool removeCR) {
  std::string t = getWindowText(hwnd);
  if (removeCR) std::erase(t, '\r');
  text.assign(t.c_str(), static_cast<int>(t.size()));
  // The temporary copy is zeroed before it is freed; only the copy in text remains.
  plat::secureZero(t.data(), t.size());
  return text.c_str();
}

bool Window::isClass(const char* className) const {
  PLAT_ASSERT(strlen(className) < 63);
  return getClassName(hwnd) == className;
}

// True when the tracking state changes: the first WM_MOUSEMOVE starts it and WM_MOUSELEAVE ends
// it. Further moves return false.
bool Window::trackMouseLeave(unsigned msg) {
  if (msg == WM_MOUSEMOVE && !trackingMouse) {
    // The back-end with a pointer reports the leave; the flag is what callers see.
    trackingMouse = true;
    return true;
  }
  if (msg == WM_MOUSELEAVE) {
    trackingMouse = false;
    return true;
  }
  return false;
}

void Window::invalidate(const rfb::Rect* r, bool erase) {
  PLAT_ASSERT(hwnd);
  (void)r;
  (void)erase;
  ++invalidations_;
  invalidateWindow(hwnd);
}

void Window::invalidate(int left, int top, int right, int bottom) {
  // An empty or inverted rectangle invalidates nothing.
  if (left >= right || top >= bottom) return;
  rfb::Rect r(left, top, right, bottom);
  invalidate(&r, false);
}

Hwnd Window::findScrollParent() const {
  // The search starts at the window itself, so a window with its own scroll bars is its own scroll
  // parent.
  for (Hwnd h = hwnd; h; h = getParent(h))
    if (getWindowStyle(h) & (WS_HSCROLL | WS_VSCROLL)) return h;
  return 0;
}

LResult windowProc(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  LResult result = 0;
  switch (msg) {
    case WM_COMMAND: {
      // A menu or an accelerator (lParam 0) has no control: the receiving window is asked.
      Window* control = lParam ? Window::fromHwnd(static_cast<Hwnd>(lParam)) : nullptr;
      if (askHandlers(lParam ? control : Window::fromHwnd(hwnd), [&](Window::MsgHandler* h) {
            return h->handleCommand(control, hiWord(wParam), loWord(wParam), hwnd, result);
          }))
        return result;
      break;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NmHdr*>(lParam);
      Window* control = hdr ? Window::fromHwnd(hdr->hwndFrom) : nullptr;
      if (askHandlers(control,
                      [&](Window::MsgHandler* h) { return h->handleNotify(control, hdr, result); }))
        return result;
      // A custom-draw notification no handler took is offered once more as a parent notification.
      if (hdr && hdr->code == NM_CUSTOMDRAW && askHandlers(control, [&](Window::MsgHandler* h) {
            return h->handleParentNotify(control, hdr, result);
          }))
        return result;
      break;
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DrawItemStruct*>(lParam);
      Window* control = item ? Window::fromHwnd(item->hwndItem) : nullptr;
      if (askHandlers(control, [&](Window::MsgHandler* h) {
            return h->handleDrawItem(control, item, result);
          }))
        return result;
      break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      if (!lParam) break;  // the window's own scroll bar
      Window* bar = Window::fromHwnd(static_cast<Hwnd>(lParam));
      // The handlers asked are those of the scroll bar control, not those of the window that holds
      // it.
      if (askHandlers(bar, [&](Window::MsgHandler* h) {
            return h->handleScroll(bar, loWord(wParam), result);
          }))
        return result;
      break;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The pointer position travels in lParam (screen coordinates, 16 bits each, signed).
      rfb::Point at(static_cast<int16_t>(lParam & 0xFFFF),
                    static_cast<int16_t>((lParam >> 16) & 0xFFFF));
      Window* under = Window::fromHwnd(windowFromPoint(at));
      // The nearest scrollable ancestor of the window under the pointer, itself included, is
      // asked, with the window under the pointer passed along. It is null when that ancestor is
      // not a Window of this thread.
      Window* scrollable = under ? Window::fromHwnd(under->findScrollParent()) : nullptr;
      if (askHandlers(scrollable, [&](Window::MsgHandler* h) {
            return h->handleMouseWheel(scrollable, under, msg, wParam, result);
          }))
        return result;
      break;
    }
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CreateStruct*>(lParam);
      // A non-null creation parameter is taken as the Window that create passed, which is hooked
      // before any later message arrives.
      if (cs && cs->createParams) static_cast<Window*>(cs->createParams)->hookNew(hwnd);
      break;
    }
    default:
      break;
  }
  // Every message, including those the cases above passed on, is offered to handleMessage before
  // falling through.
  Window* window = Window::fromHwnd(hwnd);
  if (askHandlers(window, [&](Window::MsgHandler* h) {
        return h->handleMessage(window, hwnd, msg, wParam, lParam, result);
      }))
    return result;
  // A hooked window gets its previous procedure; a handle unknown on this thread gets the default
  // procedure.
  if (window && window->getPrevWndProc())
    return callWindowProc(window->getPrevWndProc(), hwnd, msg, wParam, lParam);
  return safeDefWindowProc(hwnd, msg, wParam, lParam);
}

// A WM_TIMER with a nonzero lParam is logged and reported unsafe. The safe wrappers then answer 0
// without dispatching it or passing it to the default procedure.
bool IsSafeWM(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  if (msg == WM_TIMER && lParam != 0) {
    shatterLog.info("IsSafeWM: 0x%lx received 0x%x(%lu, %lu) - not safe",
                    static_cast<unsigned long>(hwnd), msg, static_cast<unsigned long>(wParam),
                    static_cast<unsigned long>(lParam));
    return false;
  }
  return true;
}

LResult safeDefWindowProc(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  if (!IsSafeWM(hwnd, msg, wParam, lParam)) return 0;
  return defWindowProc(hwnd, msg, wParam, lParam);
}

LResult safeDispatchMessage(const plat::Msg& msg) {
  if (!IsSafeWM(msg.window, msg.message, msg.wParam, msg.lParam)) return 0;
  return dispatchMessage(msg);
}

bool allowSetForegroundWindow(pid_t) {
  return true;
}

Window::ThreadPumper::ThreadPumper(Window* w) : window(w) {
  // One pumper per thread at a time; it starts a timer with kTimerId on its window every 10 ms.
  PLAT_ASSERT(!tls.thrPumper);
  tls.thrPumper = this;
  setTimer(w->getHwnd(), kTimerId, 10);
}

Window::ThreadPumper::~ThreadPumper() {
  PLAT_ASSERT(tls.thrPumper == this);
  tls.thrPumper = nullptr;
  // The timer is killed only while the window still exists, since destroyWindow clears window.
  if (window) killTimer(window->getHwnd(), kTimerId);
}

ThreadWindow::ThreadWindow(Callback* callback, const char* threadName)
    : callback_(callback), thread_(threadName, this) {}

ThreadWindow::~ThreadWindow() {
  // The flag is set before the quit event, so the loop, woken by the event, sees it and ends. join
  // then waits for run to finish its cleanup.
  stopping_ = true;
  quitEvent_.set();
  thread_.join();
}

void ThreadWindow::run(plat::Thread*) {
  plat::EventManager events;
  plat::TimerManager timers;
  // The quit event is watched so a blocked getMessage returns when the destructor sets it.
  events.setHandler(quitEvent_.fd(), this);
  // The window is a local of this thread, so it is registered in this thread's map and its
  // messages are dispatched here.
  Window window(callback_->createHandler(*this));
  callback_->windowCreated(*this, window);
  // Set only after windowCreated returns, and cleared before the window is destroyed.
  hwnd_ = window.getHwnd();
  plat::Msg msg;
  while (!stopping_) {
    if (events.getMessage(&msg, -1)) {
      // WM_QUIT ends the loop as well as the stop flag does.
      if (msg.message == WM_QUIT) break;
      plat::MsgSource& source = plat::MsgSource::current();
      source.translateMessage(msg);
      source.dispatchMessage(msg);
    }
    // Timers are processed after every wake, whether or not a message came.
    timers.processTimers();
  }
  callback_->windowDestroyed(*this, window);
  hwnd_ = 0;
  window.destroyWindow();
  // The handler is removed because the event manager is a local about to be destroyed.
  events.setHandler(quitEvent_.fd(), nullptr);
}

}  // namespace os

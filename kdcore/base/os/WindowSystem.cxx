/*
 * Provides an in-process window system. One global table, guarded by its lock, maps window ids to
 * records (class, procedure, text, styles, parent, rect relative to the parent, scroll bars and
 * owning router) and atoms to classes. A ThreadRouter, created the first time a thread makes a
 * window and kept in thread-local storage, posts to that thread's message queue, runs its window
 * timers and queues the sends other threads make to its windows. sendMessage calls the procedure
 * directly on the owning thread. From any other thread it queues the call and waits, and a sender
 * that has a router serves its own queued sends while it waits. A per-thread WindowPresenter hears
 * of invalidation, moves, text and style changes and destruction.
 */
#include <os/WindowSystem.h>

#include <plat/TimerManager.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace os {

namespace {

// Wakes a thread to serve the sends waiting for it.
constexpr unsigned kSentWaiting = 0x7FFF0001;

// Shared by the waiting sender and the serving thread, so it outlives whichever side returns
// first. result is written before done is set.
struct SentMsg {
  Hwnd hwnd;
  unsigned msg;
  WParam wParam;
  LParam lParam;
  LResult result = 0;
  bool done = false;  // guarded by the router's sentLock
};

class ThreadRouter;

// scroll is indexed by the bar, SB_HORZ or SB_VERT. router is shared, so it stays alive while any
// record refers to it.
struct WindowRecord {
  ClassAtom atom = 0;
  WndProc proc = nullptr;
  std::string text;
  unsigned style = 0, exStyle = 0;
  Hwnd parent = 0;
  uintptr_t id = 0;
  rfb::Rect rect;  // relative to the parent's client area
  ScrollInfo scroll[2];
  std::shared_ptr<ThreadRouter> router;
};

struct ClassRecord {
  std::string name;
  WndProc proc;
  unsigned style;
  int windowExtra;
};

// Leaked on purpose: threads may end (and forget their windows) after static destruction began.
struct Table {
  std::mutex lock;
  std::map<Hwnd, WindowRecord> windows;  // creation order: newer windows lie above older ones
  std::map<ClassAtom, ClassRecord> classes;
  // Ids grow by 2 for each window and atoms by 1, and neither is reused. So in map order, newer
  // windows come after older ones.
  Hwnd nextHwnd = 0x10010;
  ClassAtom nextAtom = 0xC000;
};

// Built on first call and never deleted.
Table& table() {
  static Table* t = new Table;
  return *t;
}

// A window's thread: its queue for posts, and the sends that wait for it.
class ThreadRouter : public plat::MsgTarget, public plat::Timer::Callback {
 public:
  ThreadRouter() : queue_(plat::MsgQueue::forThread()), tid_(gettid()) {}

  pid_t tid() const { return tid_; }
  bool isCurrent() const { return gettid() == tid_; }

  // The message carries both this router and the window id. dispatchMessage sends it to the
  // window's procedure when the id is set, and to handleMsg otherwise.
  void post(Hwnd hwnd, unsigned message, WParam wParam, LParam lParam) {
    plat::Msg msg;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.target = this;
    msg.window = hwnd;
    queue_->post(msg);
  }

  // Another thread's send: queued, then waited for while serving the sender's own sends.
  LResult sendFrom(ThreadRouter* sender, Hwnd hwnd, unsigned message, WParam wParam,
                   LParam lParam) {
    auto sent = std::make_shared<SentMsg>(SentMsg{hwnd, message, wParam, lParam});
    {
      std::lock_guard<std::mutex> l(sentLock_);
      // Once the target thread has ended, the send answers 0 without being queued.
      if (ended_) return 0;
      sent_.push_back(sent);
    }
    // A wake-up with no window makes handleMsg on the target thread drain the queue.
    post(0, kSentWaiting, 0, 0);
    std::unique_lock<std::mutex> l(sentLock_);
    while (!sent->done) {
      // A thread that never made a window has no router and waits without limit. Otherwise it
      // checks every 5 ms and, with the lock released, serves sends made to its own thread, so two
      // threads sending to each other both make progress.
      if (!sender) {
        served_.wait(l);
        continue;
      }
      served_.wait_for(l, std::chrono::milliseconds(5));
      l.unlock();
      sender->serveSent();
      l.lock();
    }
    return sent->result;
  }

  // Sends are taken one at a time and the lock is released for each call. Sends that arrive
  // meanwhile are served in the same loop, and sendMessage calls the procedure directly because
  // this is the owning thread. notify_all wakes every waiter, and each checks its own done flag.
  void serveSent() {
    for (;;) {
      std::shared_ptr<SentMsg> sent;
      {
        std::lock_guard<std::mutex> l(sentLock_);
        if (sent_.empty()) return;
        sent = sent_.front();
        sent_.pop_front();
      }
      LResult result = sendMessage(sent->hwnd, sent->msg, sent->wParam, sent->lParam);
      std::lock_guard<std::mutex> l(sentLock_);
      sent->result = result;
      sent->done = true;
      served_.notify_all();
    }
  }

  void handleMsg(const plat::Msg& msg) override {
    if (msg.message == kSentWaiting && !msg.window)
      serveSent();
    else
      dispatchMessage(msg);
  }

  // The thread ends: its windows go without messages and its waiting senders are released.
  void threadEnded() {
    {
      // Waiting senders are released with the default result 0. The windows are then erased
      // without WM_DESTROY or WM_NCDESTROY.
      std::lock_guard<std::mutex> l(sentLock_);
      ended_ = true;
      for (auto& sent : sent_)
        sent->done = true;
      sent_.clear();
      served_.notify_all();
    }
    timers_.clear();
    Table& t = table();
    std::lock_guard<std::mutex> l(t.lock);
    std::erase_if(t.windows, [this](const auto& w) { return w.second.router.get() == this; });
  }

  // Window timers.
  bool timerFired(plat::Timer* timer) override {
    // The timer is found by a linear search. It posts WM_TIMER with the timer id as wParam and 0
    // as lParam, which fails once the window is gone.
    for (auto& [key, held] : timers_)
      if (held.get() == timer) return postMessage(key.first, WM_TIMER, key.second, 0);
    return false;
  }
  void setTimer(Hwnd hwnd, uintptr_t id, unsigned ms) {
    // Setting the same window and id again restarts the existing timer. The interval is capped at
    // INT_MAX milliseconds.
    auto& held = timers_[{hwnd, id}];
    if (!held) held = std::make_unique<plat::Timer>(this);
    held->start(static_cast<int>(std::min(ms, 0x7FFFFFFFu)));
  }
  bool killTimer(Hwnd hwnd, uintptr_t id) { return timers_.erase({hwnd, id}) > 0; }
  void killTimers(Hwnd hwnd) {
    std::erase_if(timers_, [hwnd](const auto& t) { return t.first.first == hwnd; });
  }

 private:
  std::shared_ptr<plat::MsgQueue> queue_;
  pid_t tid_;
  std::mutex sentLock_;
  std::condition_variable served_;
  std::deque<std::shared_ptr<SentMsg>> sent_;
  bool ended_ = false;
  std::map<std::pair<Hwnd, uintptr_t>, std::unique_ptr<plat::Timer>> timers_;
};

struct RouterHolder {
  std::shared_ptr<ThreadRouter> router;
  // Runs when its thread exits. Window records may still hold the shared router after that.
  ~RouterHolder() {
    if (router) router->threadEnded();
  }
};
thread_local RouterHolder tlsRouter;

// Null for a thread that has never made a window; ownRouter creates the router when needed.
ThreadRouter* currentRouter() {
  return tlsRouter.router.get();
}

ThreadRouter& ownRouter() {
  if (!tlsRouter.router) tlsRouter.router = std::make_shared<ThreadRouter>();
  return *tlsRouter.router;
}

// Runs f on the window's record under the table's lock; false (ENOENT) for no window.
bool withWindow(Hwnd hwnd, const std::function<void(WindowRecord&)>& f) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  auto it = t.windows.find(hwnd);
  if (it == t.windows.end()) {
    errno = ENOENT;
    return false;
  }
  f(it->second);
  return true;
}

// Screen position of the client origin; the table's lock is held.
rfb::Point originLocked(Table& t, Hwnd hwnd) {
  rfb::Point p;
  for (auto it = t.windows.find(hwnd); it != t.windows.end();
       it = t.windows.find(it->second.parent))
    p = p + it->second.rect.tl();
  return p;
}

// Visible only if the window and every ancestor found in the table have WS_VISIBLE.
bool visibleLocked(Table& t, Hwnd hwnd) {
  for (auto it = t.windows.find(hwnd); it != t.windows.end();
       it = t.windows.find(it->second.parent))
    if (!(it->second.style & WS_VISIBLE)) return false;
  return true;
}

}  // namespace

ClassAtom registerClassEx(const char* name, WndProc proc, unsigned classStyle, int windowExtra) {
  // EINVAL for a null or empty name or no procedure. EEXIST when a class of that name already
  // exists, compared without regard to case.
  if (!name || !*name || !proc) {
    errno = EINVAL;
    return 0;
  }
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  for (auto& [atom, c] : t.classes)
    if (strcasecmp(c.name.c_str(), name) == 0) {
      errno = EEXIST;
      return 0;
    }
  ClassAtom atom = t.nextAtom++;
  t.classes[atom] = ClassRecord{name, proc, classStyle, windowExtra};
  return atom;
}

bool unregisterClass(ClassAtom atom) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  if (t.classes.erase(atom)) return true;
  errno = ENOENT;
  return false;
}

ClassAtom findClass(const char* name) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  for (auto& [atom, c] : t.classes)
    if (name && strcasecmp(c.name.c_str(), name) == 0) return atom;
  return 0;
}

Hwnd createWindowEx(unsigned exStyle, const char* className, ClassAtom atom, const char* title,
                    unsigned style, int x, int y, int width, int height, Hwnd parent,
                    uintptr_t menuOrId, void* createParams) {
  // A class name, when given, overrides atom; an unknown name gives 0, which then fails below.
  if (className) atom = findClass(className);
  // This makes sure tlsRouter holds a router before it is copied into the record.
  ThreadRouter& router = ownRouter();
  Hwnd hwnd;
  std::string name;
  {
    Table& t = table();
    std::lock_guard<std::mutex> l(t.lock);
    auto c = t.classes.find(atom);
    // Fails with ENOENT for an unknown class, or a parent id that is not in the table.
    if (c == t.classes.end() || (parent && !t.windows.count(parent))) {
      errno = ENOENT;
      return 0;
    }
    name = c->second.name;
    hwnd = t.nextHwnd;
    t.nextHwnd += 2;
    WindowRecord& w = t.windows[hwnd];
    w.atom = atom;
    w.proc = c->second.proc;
    w.text = title ? title : "";
    w.style = style;
    w.exStyle = exStyle;
    w.parent = parent;
    w.id = menuOrId;
    // A negative width or height becomes 0.
    w.rect = rfb::Rect(x, y, x + std::max(width, 0), y + std::max(height, 0));
    w.router = tlsRouter.router;
  }
  (void)router;
  CreateStruct cs{createParams, menuOrId, parent,       height, width, y, x,
                  style,        title,    name.c_str(), exStyle};
  if (!sendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LParam>(&cs))) {
    destroyWindow(hwnd);
    errno = ECANCELED;
    return 0;
  }
  // The procedure may destroy the window while handling WM_NCCREATE, so the window is checked
  // before WM_CREATE. WM_CREATE returning −1 destroys it.
  if (isWindow(hwnd) && sendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&cs)) == -1) {
    destroyWindow(hwnd);
    errno = ECANCELED;
    return 0;
  }
  // The procedure destroyed the window during WM_CREATE.
  if (!isWindow(hwnd)) {
    errno = ECANCELED;
    return 0;
  }
  return hwnd;
}

namespace {
// A thread without a presenter notifies nobody.
thread_local WindowPresenter* tlsPresenter = nullptr;
}  // namespace

void setWindowPresenter(WindowPresenter* presenter) {
  tlsPresenter = presenter;
}

WindowPresenter* windowPresenter() {
  return tlsPresenter;
}

void invalidateWindow(Hwnd hwnd) {
  if (tlsPresenter) tlsPresenter->windowInvalidated(hwnd);
}

bool destroyWindow(Hwnd hwnd) {
  ThreadRouter* router = currentRouter();
  std::vector<Hwnd> children;
  {
    Table& t = table();
    std::lock_guard<std::mutex> l(t.lock);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) {
      errno = ENOENT;
      return false;
    }
    // Only the thread that owns the window may destroy it; any other thread gets EPERM.
    if (it->second.router.get() != router) {
      errno = EPERM;
      return false;
    }
    for (auto& [h, w] : t.windows)
      if (w.parent == hwnd) children.push_back(h);
  }
  // Children collected beforehand are destroyed, depth first, between WM_DESTROY and WM_NCDESTROY.
  // After that come the timers, the presenter and the record.
  sendMessage(hwnd, WM_DESTROY, 0, 0);
  for (Hwnd child : children)
    destroyWindow(child);
  sendMessage(hwnd, WM_NCDESTROY, 0, 0);
  // router is non-null here, because the record's router matched it.
  router->killTimers(hwnd);
  if (tlsPresenter) tlsPresenter->windowDestroyed(hwnd);
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  t.windows.erase(hwnd);
  return true;
}

bool isWindow(Hwnd hwnd) {
  return withWindow(hwnd, [](WindowRecord&) {});
}

LResult defWindowProc(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  switch (msg) {
    // Answering 1 lets creation go on.
    case WM_NCCREATE:
      return 1;
    case WM_SETTEXT:
      return setWindowText(hwnd, reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    case WM_GETTEXT: {
      // Copies at most wParam−1 bytes and adds a terminator. A buffer of 5 with "hello world"
      // gives "hell" and returns 4.
      if (wParam <= 0 || !lParam) return 0;
      std::string text = getWindowText(hwnd);
      size_t n = std::min(text.size(), static_cast<size_t>(wParam - 1));
      memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = 0;
      return static_cast<LResult>(n);
    }
    default:
      return 0;
  }
}

LResult callWindowProc(WndProc proc, Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  // A null procedure falls back to defWindowProc.
  return proc ? proc(hwnd, msg, wParam, lParam) : defWindowProc(hwnd, msg, wParam, lParam);
}

WndProc getWindowProc(Hwnd hwnd) {
  WndProc proc = nullptr;
  withWindow(hwnd, [&](WindowRecord& w) { proc = w.proc; });
  return proc;
}

WndProc setWindowProc(Hwnd hwnd, WndProc proc) {
  WndProc old = nullptr;
  withWindow(hwnd, [&](WindowRecord& w) {
    old = w.proc;
    w.proc = proc;
  });
  return old;
}

bool postMessage(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  std::shared_ptr<ThreadRouter> router;
  // The router is copied out so the post happens outside the table's lock.
  if (!withWindow(hwnd, [&](WindowRecord& w) { router = w.router; })) return false;
  router->post(hwnd, msg, wParam, lParam);
  return true;
}

LResult sendMessage(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam) {
  std::shared_ptr<ThreadRouter> router;
  WndProc proc = nullptr;
  if (!withWindow(hwnd, [&](WindowRecord& w) {
        router = w.router;
        proc = w.proc;
      }))
    return 0;
  // An unknown window answers 0. On the owning thread the procedure runs at once; otherwise the
  // call blocks in sendFrom.
  if (router->isCurrent()) return callWindowProc(proc, hwnd, msg, wParam, lParam);
  return router->sendFrom(currentRouter(), hwnd, msg, wParam, lParam);
}

void postQuitMessage(int exitCode) {
  plat::MsgQueue::forThread()->postQuit(exitCode);
}

LResult dispatchMessage(const plat::Msg& msg) {
  if (msg.window) {
    WndProc proc = nullptr;
    ThreadRouter* owner = nullptr;
    if (!withWindow(msg.window, [&](WindowRecord& w) {
          proc = w.proc;
          owner = w.router.get();
        }))
      return 0;
    // A posted window message only reaches the procedure on the owning thread; on any other thread
    // it is dropped and answers 0.
    if (owner != currentRouter()) return 0;  // a window of another thread
    return callWindowProc(proc, msg.window, msg.message, msg.wParam, msg.lParam);
  }
  if (msg.target) msg.target->handleMsg(msg);
  return 0;
}

bool setTimer(Hwnd hwnd, uintptr_t id, unsigned ms) {
  if (!isWindow(hwnd)) return false;
  // The timer belongs to the calling thread's router, whichever thread owns the window. killTimer
  // finds only timers of the calling thread.
  ownRouter().setTimer(hwnd, id, ms);
  return true;
}

bool killTimer(Hwnd hwnd, uintptr_t id) {
  ThreadRouter* router = currentRouter();
  return router && router->killTimer(hwnd, id);
}

std::string getWindowText(Hwnd hwnd) {
  std::string text;
  withWindow(hwnd, [&](WindowRecord& w) { text = w.text; });
  return text;
}

bool setWindowText(Hwnd hwnd, const char* text) {
  if (!withWindow(hwnd, [&](WindowRecord& w) { w.text = text ? text : ""; })) return false;
  if (tlsPresenter) tlsPresenter->windowTextChanged(hwnd);
  return true;
}

std::string getClassName(Hwnd hwnd) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  auto w = t.windows.find(hwnd);
  if (w == t.windows.end()) return {};
  auto c = t.classes.find(w->second.atom);
  return c == t.classes.end() ? std::string() : c->second.name;
}

unsigned getWindowStyle(Hwnd hwnd) {
  unsigned style = 0;
  withWindow(hwnd, [&](WindowRecord& w) { style = w.style; });
  return style;
}

unsigned getWindowExStyle(Hwnd hwnd) {
  unsigned style = 0;
  withWindow(hwnd, [&](WindowRecord& w) { style = w.exStyle; });
  return style;
}

void setWindowStyle(Hwnd hwnd, unsigned style) {
  unsigned old = 0;
  if (withWindow(hwnd,
                 [&](WindowRecord& w) {
                   old = w.style;
                   w.style = style;
                 }) &&
      tlsPresenter && old != style)
    tlsPresenter->windowStyleChanged(hwnd, old, style);
}

Hwnd getParent(Hwnd hwnd) {
  Hwnd parent = 0;
  withWindow(hwnd, [&](WindowRecord& w) { parent = w.parent; });
  return parent;
}

uintptr_t getWindowId(Hwnd hwnd) {
  uintptr_t id = 0;
  withWindow(hwnd, [&](WindowRecord& w) { id = w.id; });
  return id;
}

pid_t getWindowThreadProcessId(Hwnd hwnd, pid_t* processId) {
  pid_t tid = 0;
  withWindow(hwnd, [&](WindowRecord& w) { tid = w.router->tid(); });
  // The process id is this process whenever the window exists, and 0 otherwise.
  if (processId) *processId = tid ? getpid() : 0;
  return tid;
}

rfb::Rect getWindowRect(Hwnd hwnd) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  auto w = t.windows.find(hwnd);
  if (w == t.windows.end()) return {};
  // The screen position of the window's origin, with the window's own size. getClientRect gives
  // the same size at (0,0).
  return rfb::Rect::fromSize(originLocked(t, hwnd), w->second.rect.width(),
                             w->second.rect.height());
}

rfb::Rect getClientRect(Hwnd hwnd) {
  rfb::Rect r;
  withWindow(hwnd, [&](WindowRecord& w) { r = rfb::Rect(0, 0, w.rect.width(), w.rect.height()); });
  return r;
}

rfb::Point clientToScreen(Hwnd hwnd, const rfb::Point& p) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  return p + originLocked(t, hwnd);
}

bool moveWindow(Hwnd hwnd, int x, int y, int width, int height) {
  rfb::Rect r(x, y, x + std::max(width, 0), y + std::max(height, 0));
  if (!withWindow(hwnd, [&](WindowRecord& w) { w.rect = r; })) return false;
  if (tlsPresenter) tlsPresenter->windowMoved(hwnd, r);
  return true;
}

Hwnd windowFromPoint(const rfb::Point& p) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  Hwnd found = 0;
  // Each level: the newest visible window there that holds the point.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (auto it = t.windows.rbegin(); it != t.windows.rend(); ++it) {
      if (it->second.parent != found || !(it->second.style & WS_VISIBLE)) continue;
      rfb::Rect r = rfb::Rect::fromSize(originLocked(t, it->first), it->second.rect.width(),
                                        it->second.rect.height());
      if (!r.contains(p)) continue;
      found = it->first;
      deeper = true;
      break;
    }
  }
  return found && visibleLocked(t, found) ? found : 0;
}

std::vector<Hwnd> topLevelWindows() {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  std::vector<Hwnd> result;
  for (auto& [h, w] : t.windows)
    if (!w.parent) result.push_back(h);
  return result;
}

std::vector<Hwnd> childWindows(Hwnd parent) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  std::vector<Hwnd> result;
  for (auto& [h, w] : t.windows)
    if (parent && w.parent == parent) result.push_back(h);
  return result;
}

bool getScrollInfo(Hwnd hwnd, int bar, ScrollInfo* info) {
  if (bar != SB_HORZ && bar != SB_VERT) {
    errno = EINVAL;
    return false;
  }
  // The bar is used directly as the index into the record's two entries.
  return withWindow(hwnd, [&](WindowRecord& w) { *info = w.scroll[bar]; });
}

bool setScrollInfo(Hwnd hwnd, int bar, const ScrollInfo& info, unsigned mask) {
  if (bar != SB_HORZ && bar != SB_VERT) {
    errno = EINVAL;
    return false;
  }
  // Only the fields the mask selects are copied, and nothing is clamped here.
  return withWindow(hwnd, [&](WindowRecord& w) {
    ScrollInfo& s = w.scroll[bar];
    if (mask & SIF_RANGE) {
      s.nMin = info.nMin;
      s.nMax = info.nMax;
    }
    if (mask & SIF_PAGE) s.nPage = info.nPage;
    if (mask & SIF_POS) s.nPos = info.nPos;
    if (mask & SIF_TRACKPOS) s.nTrackPos = info.nTrackPos;
  });
}

bool scrollChildren(Hwnd hwnd, int dx, int dy) {
  Table& t = table();
  std::lock_guard<std::mutex> l(t.lock);
  if (!t.windows.count(hwnd)) {
    errno = ENOENT;
    return false;
  }
  // Only direct children move. Their descendants follow, because rects are relative to the parent.
  for (auto& [h, w] : t.windows)
    if (w.parent == hwnd) w.rect = w.rect.translate(rfb::Point(dx, dy));
  return true;
}

}  // namespace os

// Windows whose messages are handled in code, and hidden windows on threads of their own.
//
// Every such window is an os::Window: the owner of one window of the window system
// (os/WindowSystem.h) that routes its messages to a MsgHandler. They share one procedure,
// os::windowProc, which finds the Window of a window id through a per-thread map, offers
// control notifications to the control that sent them, offers every message to the thread's
// handlers and then to the window's own handler, and otherwise chains to the window's previous
// procedure. The map, the thread handlers and the dispatch snapshots are per thread, like the
// windows: a Window is created, used and destroyed on one thread.

#pragma once

#include <os/WindowSystem.h>

#include <plat/EventManager.h>
#include <plat/String.h>
#include <plat/Threading.h>

namespace os {

class Window {
 public:
  // Every operation answers "not handled" unless overridden. A handler that takes a message
  // returns true; the procedure then returns result, which starts at 0 for each message and is
  // shared by every handler asked about it.
  class MsgHandler {
   public:
    virtual ~MsgHandler() = default;
    // WM_COMMAND; control null for menus and accelerators.
    virtual bool handleCommand(Window* control, int notifyCode, int id, Hwnd hwnd,
                               LResult& result) {
      return false;
    }
    virtual bool handleNotify(Window* control, NmHdr* hdr, LResult& result) { return false; }
    // WM_NOTIFY with NM_CUSTOMDRAW that no handleNotify took.
    virtual bool handleParentNotify(Window* control, NmHdr* hdr, LResult& result) { return false; }
    virtual bool handleDrawItem(Window* control, DrawItemStruct* item, LResult& result) {
      return false;
    }
    // WM_HSCROLL / WM_VSCROLL from a scroll-bar control.
    virtual bool handleScroll(Window* bar, int request, LResult& result) { return false; }
    // The wheel goes by the pointer: the nearest scrollable window there and the window under it.
    virtual bool handleMouseWheel(Window* scrollable, Window* under, unsigned msg, WParam wParam,
                                  LResult& result) {
      return false;
    }
    // Every message the steps above did not end; window null when the id is not in the map.
    virtual bool handleMessage(Window* window, Hwnd hwnd, unsigned msg, WParam wParam,
                               LParam lParam, LResult& result) {
      return false;
    }
  };

  // The window whose timer keeps the thread's sockets running while a move or size loop runs;
  // at most one per thread. Cleared when its window goes first.
  struct ThreadPumper {
    explicit ThreadPumper(Window* window);
    ~ThreadPumper();
    ThreadPumper(const ThreadPumper&) = delete;
    ThreadPumper& operator=(const ThreadPumper&) = delete;
    static constexpr uintptr_t kTimerId = 0xC0DE30DA;
    Window* window;
  };

  // Wraps an existing window; no handler, not hooked.
  Window(Hwnd hwnd, bool owned);
  // No window yet: create, createChild, createHiddenChild or createDialog makes it.
  explicit Window(MsgHandler* handler = nullptr);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Unhooks the window and, when owned, destroys it.
  void destroyWindow();

  // Creates the window (replacing any held one): class null = "os::Window". Throws
  // plat::SystemException "CreateWindowEx".
  void create(const char* className, const char* title, unsigned style, int x, int y, int width,
              int height, Hwnd parent = 0, unsigned exStyle = 0, uintptr_t menuOrId = 0);
  void createChild(const char* className, Hwnd parent, const char* title, unsigned style,
                   unsigned exStyle, const rfb::Rect& r, uintptr_t id);
  // An "os::Window" child titled " ", not visible.
  void createHiddenChild(Hwnd parent, unsigned style, unsigned exStyle, const rfb::Rect& r,
                         uintptr_t id);
  void createDialog(const char* title, unsigned style, unsigned exStyle, const rfb::Rect& r,
                    Hwnd parent);
  // Sets the handler and hooks the window's messages when it is not hooked yet.
  void subclass(MsgHandler* handler);

  // Classes of other modules. Throws plat::SystemException "RegisterClassEx".
  static ClassAtom registerClass(const char* className, WndProc proc, unsigned classStyle,
                                 bool dialogExtra);
  static void unregisterClass(ClassAtom atom);
  // "os::Window::Dialog", registered on first use.
  static ClassAtom dialogClass();

  // The calling thread's Window of a window id; null when there is none.
  static Window* fromHwnd(Hwnd hwnd);
  static Window* find(Hwnd hwnd) { return fromHwnd(hwnd); }
  static void registerHwnd(Hwnd hwnd, Window* w, bool add);
  // Thread handlers see the messages of every Window of the thread before the window's own
  // handler. Removing takes every occurrence out, also of the dispatches running now.
  static void addThreadMsgHandler(MsgHandler* handler, bool add);

  // The window text, carriage returns removed when asked; valid until the next call.
  const char* getText(bool removeCR);
  bool isClass(const char* className) const;
  // WM_MOUSEMOVE starts a leave request unless one is outstanding; WM_MOUSELEAVE ends it.
  bool trackMouseLeave(unsigned msg);
  void invalidate(const rfb::Rect* r = nullptr, bool erase = false);
  void invalidate(int left, int top, int right, int bottom);
  // The nearest window, this one first, up the parent chain that has a scroll bar; 0 for none.
  Hwnd findScrollParent() const;

  Hwnd getHwnd() const { return hwnd; }
  bool isOwned() const { return owned; }
  MsgHandler* getHandler() const { return handler; }
  WndProc getPrevWndProc() const { return prevWndProc; }
  // How many times the window was invalidated (what a repaint would follow).
  unsigned invalidations() const { return invalidations_; }

  // --- Text measurement, scroll bars and placement ---------------------------------------
  struct Size {
    int cx = 0, cy = 0;
    bool operator==(const Size&) const = default;
  };
  // The height the window's text needs wrapped to width.
  int textWidth(int width);
  // Width and height of the text (null: the window text) in the window's font.
  Size textSize(int width, const char* text = nullptr);
  void setScrollPos(int bar, int pos, bool scrollContent);
  int scrollPosFor(int bar, int request, int step) const;
  int scrollPage(int bar) const;
  // r in this window's client coordinates.
  void scrollIntoView(const rfb::Rect& r);
  void centerInRect(const rfb::Rect& area);
  void centerOver(Hwnd other);
  void moveToMonitor(const char* deviceName);
  Size maxClientSize() const;
  // To be called from a dialog's handleMessage: keeps the thread's sockets and timers running
  // while a move or size loop runs. True when it handled the message.
  static bool pumpDuringSizeMove(Window& window, Hwnd hwnd, unsigned msg, WParam wParam,
                                 LParam lParam, LResult& result);
  static bool handlePumpTimer(Hwnd hwnd, unsigned msg, WParam wParam, LResult& result);

 private:
  friend LResult windowProc(Hwnd, unsigned, WParam, LParam);
  void hookNew(Hwnd h);

  Hwnd hwnd = 0;
  bool owned = false;
  bool trackingMouse = false;
  plat::SecureString text;
  MsgHandler* handler = nullptr;
  WndProc prevWndProc = nullptr;
  unsigned invalidations_ = 0;
};

// The one procedure of every hooked window.
LResult windowProc(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);

// False only for WM_TIMER carrying a callback address (a non-zero lParam); logged.
bool IsSafeWM(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);
LResult safeDefWindowProc(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);
LResult safeDispatchMessage(const plat::Msg& msg);
// There is no foreground lock to lift under X11: always allowed.
bool allowSetForegroundWindow(pid_t processId);

// A hidden window on a thread of its own, with its own event manager and message loop.
class ThreadWindow : public plat::ThreadRunner, public plat::EventHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual Window::MsgHandler* createHandler(ThreadWindow& tw) = 0;
    // Creates the window, on the window's thread.
    virtual void windowCreated(ThreadWindow& tw, Window& window) = 0;
    virtual void windowDestroyed(ThreadWindow& tw, Window& window) {}
  };

  // The thread is made held; the owner starts it when ready.
  ThreadWindow(Callback* callback, const char* threadName);
  // Sets stopping, signals the quit event and joins the thread.
  ~ThreadWindow() override;

  void start() { thread_.start(); }
  plat::Thread& thread() { return thread_; }
  // Signalled from the start of the owner's destruction on.
  const plat::Event& quitEvent() const { return quitEvent_; }
  // The window's id once the thread has created it (0 before and after).
  Hwnd hwnd() const { return hwnd_.load(); }

  void run(plat::Thread* thread) override;
  void processEvent(int handle) override {}

 private:
  Callback* callback_;
  plat::Event quitEvent_;
  std::atomic<bool> stopping_{false};
  std::atomic<Hwnd> hwnd_{0};
  plat::Thread thread_;
};

}  // namespace os

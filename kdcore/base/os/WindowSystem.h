// Windows without a display: the process's table of synthetic windows that the headless UI
// back-end lives in. Events that no person sees (session, power, display changes) never travel
// through it: their sources call their owners' callbacks on the owners' loops.
//
// A window is a number (Hwnd) naming a record of its class, procedure, text, style, parent,
// placement and scroll bars. It belongs to the thread that created it: its procedure runs on
// that thread only, called directly by a send from that thread, or through the thread's message
// queue for posts and for sends from other threads (the sender waits, serving sends made to its
// own windows meanwhile, as a blocked sender must). A window ends with DestroyWindow on its
// thread or with its thread. Visible windows on a display belong to the GTK back-end; this table
// knows placement only as numbers.
//
// The calls mirror the system calls the window layer is written against: failures return 0 or
// false and leave the reason in errno.
#pragma once

#include <rfb/Rect.h>

#include <plat/MsgQueue.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct _cairo;

namespace os {

using Hwnd = uintptr_t;  // 0: none
using WParam = intptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
using WndProc = LResult (*)(Hwnd, unsigned, WParam, LParam);
using ClassAtom = uint16_t;  // 0: none

// Message numbers.
inline constexpr unsigned WM_CREATE = 0x0001;
inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_SETTEXT = 0x000C;
inline constexpr unsigned WM_GETTEXT = 0x000D;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_QUIT = plat::Msg::kQuit;
inline constexpr unsigned WM_GETMINMAXINFO = 0x0024;
inline constexpr unsigned WM_DRAWITEM = 0x002B;
inline constexpr unsigned WM_SETFONT = 0x0030;
inline constexpr unsigned WM_GETFONT = 0x0031;
inline constexpr unsigned WM_NOTIFY = 0x004E;
inline constexpr unsigned WM_NCCREATE = 0x0081;
inline constexpr unsigned WM_NCDESTROY = 0x0082;
inline constexpr unsigned WM_NCCALCSIZE = 0x0083;
inline constexpr unsigned WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_HSCROLL = 0x0114;
inline constexpr unsigned WM_VSCROLL = 0x0115;
inline constexpr unsigned WM_MOUSEMOVE = 0x0200;
inline constexpr unsigned WM_MOUSEWHEEL = 0x020A;
inline constexpr unsigned WM_MOUSEHWHEEL = 0x020E;
inline constexpr unsigned WM_MOUSELEAVE = 0x02A3;
inline constexpr unsigned WM_USER = plat::Msg::kUser;
// Input, focus and painting (what the GTK binding turns a widget's events into).
inline constexpr unsigned WM_SETFOCUS = 0x0007;
inline constexpr unsigned WM_KILLFOCUS = 0x0008;
inline constexpr unsigned WM_MOVE = 0x0003;
inline constexpr unsigned WM_SIZE = 0x0005;
inline constexpr unsigned WM_PAINT = 0x000F;
inline constexpr unsigned WM_ERASEBKGND = 0x0014;
inline constexpr unsigned WM_SETCURSOR = 0x0020;
inline constexpr unsigned WM_CONTEXTMENU = 0x007B;
inline constexpr unsigned WM_GETDLGCODE = 0x0087;
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned WM_KEYUP = 0x0101;
inline constexpr unsigned WM_CHAR = 0x0102;
inline constexpr unsigned WM_SYSKEYDOWN = 0x0104;
inline constexpr unsigned WM_SYSKEYUP = 0x0105;
inline constexpr unsigned WM_SYSCHAR = 0x0106;
inline constexpr unsigned WM_LBUTTONDOWN = 0x0201;
inline constexpr unsigned WM_LBUTTONUP = 0x0202;
inline constexpr unsigned WM_LBUTTONDBLCLK = 0x0203;
inline constexpr unsigned WM_RBUTTONDOWN = 0x0204;
inline constexpr unsigned WM_RBUTTONUP = 0x0205;
inline constexpr unsigned WM_THEMECHANGED = 0x031A;
// WM_GETDLGCODE answers.
inline constexpr unsigned DLGC_WANTARROWS = 0x0001;
inline constexpr unsigned DLGC_WANTTAB = 0x0002;
inline constexpr unsigned DLGC_WANTALLKEYS = 0x0004;
inline constexpr unsigned DLGC_WANTMESSAGE = 0x0004;
inline constexpr unsigned DLGC_WANTCHARS = 0x0080;
// Dialog command identifiers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;
// Virtual keys the services look at; a key message carries one in wParam.
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_OEM_BACKTAB = 0xF5;
// Key messages carry the modifiers held when the key went down in lParam's bits 16 to 18
// (this window system's own convention: there is no global key state to ask).
inline constexpr intptr_t kKeyShift = 0x10000;
inline constexpr intptr_t kKeyControl = 0x20000;
inline constexpr intptr_t kKeyAlt = 0x40000;
// Mouse messages carry the client point in lParam: x in the low 16 bits, y in the next 16, both
// signed.
inline constexpr LParam makePointParam(int x, int y) {
  return static_cast<LParam>((static_cast<uint32_t>(y & 0xFFFF) << 16) | (x & 0xFFFF));
}
inline constexpr int paramX(LParam p) {
  return static_cast<int16_t>(p & 0xFFFF);
}
inline constexpr int paramY(LParam p) {
  return static_cast<int16_t>((p >> 16) & 0xFFFF);
}

// Window styles.
inline constexpr unsigned WS_CHILD = 0x40000000;
inline constexpr unsigned WS_MINIMIZE = 0x20000000;
inline constexpr unsigned WS_VISIBLE = 0x10000000;
inline constexpr unsigned WS_CLIPSIBLINGS = 0x04000000;
inline constexpr unsigned WS_CLIPCHILDREN = 0x02000000;
inline constexpr unsigned WS_CAPTION = 0x00C00000;
inline constexpr unsigned WS_BORDER = 0x00800000;
inline constexpr unsigned WS_VSCROLL = 0x00200000;
inline constexpr unsigned WS_HSCROLL = 0x00100000;
inline constexpr unsigned WS_THICKFRAME = 0x00040000;
inline constexpr unsigned WS_GROUP = 0x00020000;
inline constexpr unsigned WS_TABSTOP = 0x00010000;
inline constexpr unsigned CS_DBLCLKS = 0x0008;

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CreateStruct {
  void* createParams;
  uintptr_t menuOrId;
  Hwnd parent;
  int cy, cx, y, x;
  unsigned style;
  const char* name;
  const char* className;
  unsigned exStyle;
};

// The header of a WM_NOTIFY.
struct NmHdr {
  Hwnd hwndFrom = 0;
  uintptr_t idFrom = 0;
  int code = 0;
};
inline constexpr int NM_CUSTOMDRAW = -12;

struct NmCustomDraw {
  NmHdr hdr;
  unsigned drawStage = 0;
  rfb::Rect rc;
  uintptr_t itemSpec = 0;
  unsigned itemState = 0;
};

// What WM_DRAWITEM carries in lParam.
struct DrawItemStruct {
  unsigned ctlType = 0, ctlId = 0, itemId = 0, itemAction = 0, itemState = 0;
  Hwnd hwndItem = 0;
  _cairo* hDC = nullptr;  // what to paint into: a cairo context (cairo_t) in client coordinates
  rfb::Rect rcItem;
  uintptr_t itemData = 0;
};

// A scroll bar's state; the bars are SB_HORZ and SB_VERT.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
struct ScrollInfo {
  int nMin = 0, nMax = 0;
  unsigned nPage = 0;
  int nPos = 0, nTrackPos = 0;
};

// Classes. A name registered twice fails with EEXIST; windowExtra is kept for the record.
ClassAtom registerClassEx(const char* name, WndProc proc, unsigned classStyle, int windowExtra);
bool unregisterClass(ClassAtom atom);
ClassAtom findClass(const char* name);

// Creates a window of a registered class (by name or, with className null, by atom) on the
// calling thread: sends WM_NCCREATE (0 fails the creation) and WM_CREATE (-1 fails it). x and y
// are relative to the parent's client area. 0 on failure (ENOENT: unknown class or parent;
// ECANCELED: refused by the procedure).
Hwnd createWindowEx(unsigned exStyle, const char* className, ClassAtom atom, const char* title,
                    unsigned style, int x, int y, int width, int height, Hwnd parent,
                    uintptr_t menuOrId, void* createParams);
// Sends WM_DESTROY, destroys the children, sends WM_NCDESTROY and forgets the window. Only the
// window's own thread may (EPERM otherwise; ENOENT for no window).
bool destroyWindow(Hwnd hwnd);
bool isWindow(Hwnd hwnd);

// The procedure that takes what a window's own procedure does not: WM_NCCREATE is accepted,
// WM_SETTEXT and WM_GETTEXT reach the window text, everything else answers 0.
LResult defWindowProc(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);
LResult callWindowProc(WndProc proc, Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);
WndProc getWindowProc(Hwnd hwnd);
// Returns the previous procedure; null (and nothing changed) for no window.
WndProc setWindowProc(Hwnd hwnd, WndProc proc);

// Any thread. False when there is no such window.
bool postMessage(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);
// Any thread: runs the window's procedure and returns its result; 0 when there is no such
// window, or it ends before its thread served the message.
LResult sendMessage(Hwnd hwnd, unsigned msg, WParam wParam, LParam lParam);
// Ends the calling thread's message loop with the code.
void postQuitMessage(int exitCode);
// Hands a message taken from the thread's queue to its window's procedure (or its target).
LResult dispatchMessage(const plat::Msg& msg);

// WM_TIMER (wParam id, lParam 0) posted to the window every ms while the timer runs, on the
// calling thread's timer manager. Setting a running id restarts it.
bool setTimer(Hwnd hwnd, uintptr_t id, unsigned ms);
bool killTimer(Hwnd hwnd, uintptr_t id);

std::string getWindowText(Hwnd hwnd);
bool setWindowText(Hwnd hwnd, const char* text);
std::string getClassName(Hwnd hwnd);
unsigned getWindowStyle(Hwnd hwnd);
unsigned getWindowExStyle(Hwnd hwnd);
void setWindowStyle(Hwnd hwnd, unsigned style);
// The parent of a child window; 0 for a top-level one.
Hwnd getParent(Hwnd hwnd);
uintptr_t getWindowId(Hwnd hwnd);
// The thread that owns the window (0 when there is none), and the process.
pid_t getWindowThreadProcessId(Hwnd hwnd, pid_t* processId);

// Placement. Windows have no frame here: the client area is the whole window.
rfb::Rect getWindowRect(Hwnd hwnd);  // screen coordinates
rfb::Rect getClientRect(Hwnd hwnd);  // (0, 0, width, height)
// A point of the window's client area in screen coordinates (hwnd 0: the screen itself).
rfb::Point clientToScreen(Hwnd hwnd, const rfb::Point& p);
// x and y relative to the parent's client area.
bool moveWindow(Hwnd hwnd, int x, int y, int width, int height);
// The innermost visible window at a screen point, the newest of overlapping ones; 0 for none.
Hwnd windowFromPoint(const rfb::Point& p);
// The top-level windows in creation order.
std::vector<Hwnd> topLevelWindows();
// A window's direct children in creation order.
std::vector<Hwnd> childWindows(Hwnd parent);

// What a display back-end shows of a thread's windows: it hears of the changes made to a
// window's record, on the thread that owns the window, after they are made. Without one the
// windows are numbers only (headless).
class WindowPresenter {
 public:
  virtual ~WindowPresenter() = default;
  // The window's content is to be painted again.
  virtual void windowInvalidated(Hwnd hwnd) {}
  // x and y relative to the parent's client area.
  virtual void windowMoved(Hwnd hwnd, const rfb::Rect& r) {}
  virtual void windowStyleChanged(Hwnd hwnd, unsigned oldStyle, unsigned newStyle) {}
  virtual void windowTextChanged(Hwnd hwnd) {}
  // The record goes: after WM_NCDESTROY.
  virtual void windowDestroyed(Hwnd hwnd) {}
};
// The calling thread's presenter (null: none); not owned.
void setWindowPresenter(WindowPresenter* presenter);
WindowPresenter* windowPresenter();
// Tells the thread's presenter that the window's content changed.
void invalidateWindow(Hwnd hwnd);

bool getScrollInfo(Hwnd hwnd, int bar, ScrollInfo* info);
// Sets the fields of info that mask names (SIF_RANGE, SIF_PAGE, SIF_POS, SIF_TRACKPOS).
bool setScrollInfo(Hwnd hwnd, int bar, const ScrollInfo& info, unsigned mask);
inline constexpr unsigned SIF_RANGE = 0x1;
inline constexpr unsigned SIF_PAGE = 0x2;
inline constexpr unsigned SIF_POS = 0x4;
inline constexpr unsigned SIF_TRACKPOS = 0x10;
inline constexpr unsigned SIF_ALL = 0x17;
// Moves the window's children by (dx, dy) (what scrolling the content does to them).
bool scrollChildren(Hwnd hwnd, int dx, int dy);

}  // namespace os

// How a window of this system appears on a display: the one mapping between os::Window ids and
// GTK widgets, on which the toolkit's GTK back-end builds.
//
// Every window, shown or not, is a record of os::WindowSystem (os/WindowSystem.h) named by its
// os::Hwnd; its procedure, handlers, text, style, parent and placement live there, and all code
// above talks to the window through it, with or without a display. A window that shows on a
// display has besides exactly one GtkWidget bound to it: a GtkWindow for a top-level window, the
// control's own widget for a child. bindWidget makes the pair; the widget then lives exactly as
// long as the window (os::destroyWindow destroys it). hwndOf finds the window of a widget or of
// its nearest bound ancestor, widgetOf the widget of a window.
//
// Both directions are translated on the window's thread:
// - window to widget (through os::WindowPresenter): WS_VISIBLE shows and hides, moveWindow moves
//   and sizes (a child inside a GtkFixed is placed in it; otherwise it only asks for the size),
//   the text becomes a top-level window's title, invalidating queues a redraw;
// - widget to window: drawing sends WM_DRAWITEM (hDC the cairo context) to the parent window, or
//   to the window itself when it is a top-level one; the left button sends WM_LBUTTONDOWN,
//   WM_LBUTTONUP and WM_LBUTTONDBLCLK (the second press of a double click only as the latter),
//   the right button WM_RBUTTONDOWN, WM_RBUTTONUP and WM_CONTEXTMENU; pointer motion
//   WM_SETCURSOR then WM_MOUSEMOVE, leaving WM_MOUSELEAVE; focus WM_SETFOCUS and WM_KILLFOCUS;
//   a size change moves the record and sends WM_SIZE; a top-level window the window manager places
//   moves its record to its client area's origin on the screen (moveWindow places that origin too;
//   until the X server shows the window, the place the program gave it stands), gets WM_NCCALCSIZE
//   when the frame the window manager put around it changes (a window manager that frames a window
//   late frames it after the program placed it), and WM_MOVE for each answer of the window manager
//   while a place the program asked for is awaited (late answers to older requests among them; a
//   move the user makes is no answer). A key is offered as WM_GETDLGCODE first: when the window
//   claims it (DLGC_WANTMESSAGE, or DLGC_WANTTAB or DLGC_WANTARROWS for those keys) it gets
//   WM_KEYDOWN and GTK does nothing more with it; otherwise GTK handles the key as it would (focus
//   moves, default and cancel buttons, mnemonics). Points are client pixels in lParam
//   (os::makePointParam), keys carry virtual-key codes and the modifiers in lParam.
//
// The GTK side exists only after initGtk has opened the display; everything is on the thread
// that runs the UI loop.
#pragma once

#include <os/WindowSystem.h>
#include <plat/Font.h>

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace ui {

// Opens GTK on $DISPLAY once per process (X11 only); false without a display. The calling thread
// becomes GTK's thread.
bool initGtk();
// initGtk succeeded.
bool haveGtk();
// The display GTK opened ("" before): the name for other connections to the same server.
std::string gtkDisplayName();

// Binds a widget to a window (a floating reference is taken over, else one is added) and
// starts the translation. The window must be the calling thread's and not bound yet.
void bindWidget(os::Hwnd hwnd, GtkWidget* widget);
GtkWidget* widgetOf(os::Hwnd hwnd);
os::Hwnd hwndOf(GtkWidget* widget);

// A top-level window that only the program sizes: it keeps the size its record has, and every
// later size moveWindow gives it, whatever its contents ask; the user cannot resize it.
void fixWindowSize(os::Hwnd hwnd);
// The least size (the window's, with what stands above its client area) to which the user can
// resize a top-level window; 0 for a side leaves it to what the contents ask, (0, 0) lifts it.
// Not for one only the program sizes.
void setMinWindowSize(os::Hwnd hwnd, int width, int height);
// A top-level window's client area, when not all of the window: the widget below its menu bar
// that holds the content. The window's record is then that area (its place on the screen and its
// size; a size moveWindow gives sizes the area, and the window is larger by the bar).
void setClientArea(os::Hwnd hwnd, GtkWidget* area);
// What a shown top-level window has round its record (its client area) on each side: the
// window manager's frame, and a menu bar above; nothing before the window shows.
rfb::Rect frameInsets(os::Hwnd hwnd);
// Where a window's content goes: a top-level window's client area (its child until one is set);
// any other widget itself.
GtkWidget* contentOf(GtkWidget* widget);
// Puts the window in front and gives it the keyboard focus.
void presentWindow(os::Hwnd hwnd);

// The window with the keyboard focus (0: none of this thread's), and giving it. A window gets
// WM_SETFOCUS with the window that lost the focus in wParam, that one WM_KILLFOCUS with the
// window that gains it; on a display GTK moves the focus and the binding reports it.
os::Hwnd getFocus();
void setFocus(os::Hwnd hwnd);

// Puts text on the desktop's clipboard (GTK's CLIPBOARD); without a display it is only kept for
// clipboardText.
void setClipboardText(const std::string& text);
std::string clipboardText();

enum class Cursor { Arrow, Hand, IBeam };
// The pointer's shape over the window's widget; nothing without one.
void setCursor(os::Hwnd hwnd, Cursor cursor);

// The desktop's message font (GTK's "gtk-font-name" at the screen's resolution).
plat::Font gtkMessageFont();
// Makes the GTK theme's colours the process's system colours (plat::getColor), light or dark as
// the theme's window background is. Once, after initGtk.
void installThemeColours();

// The virtual key (0 for none) and the modifiers (os::kKeyShift...) of a GDK key event, as
// WM_KEYDOWN carries them.
int keyVirtualKey(unsigned keyval);
intptr_t keyModifiers(unsigned state);

// A new image widget of the elevation shield (ui/Shield.h).
GtkWidget* newShieldImage();

// A label with "&" mnemonics ("&&" a literal "&") in GTK's form ("_", "__").
std::string gtkMnemonic(const char* label);

}  // namespace ui

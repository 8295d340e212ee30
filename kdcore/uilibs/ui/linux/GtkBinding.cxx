#include <ui/MouseMsgHandler.h>
#include <ui/linux/DefunctAccessibles.h>
#include <ui/linux/GtkBinding.h>

#include <kdutil/KeyMapper.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace ui {

namespace {

plat::LogSrc vlog("GtkBinding");

bool gtkOpen = false;
std::string openedDisplay;

const char* const kHwndKey = "nb-hwnd";

struct Binding {
  os::Hwnd hwnd;
  GtkWidget* widget;
  bool syncing = false;    // the record follows the widget: no echo back
  bool fixedSize = false;  // a top-level window only the program sizes
  // A top-level window's client area when it is not all of the window (a menu bar above it).
  GtkWidget* area = nullptr;
  int minWidth = 0, minHeight = 0;  // the least size of the window the user can give it
  rfb::Rect frame;                  // a top-level window's frame insets as last told
  // A top-level window's place as its record had it when the binding last saw it, and the place
  // last asked of the window manager while its answer is still awaited. The window manager
  // answers every request, late on a busy machine, so an answer to an old one may come after the
  // program placed the window anew.
  rfb::Point recorded;
  rfb::Point asked;
  bool awaited = false;
  // A top-level window the X server shows: before, while the window manager frames it, the place
  // the server gives it is in passing, and the place the program gave it stands.
  bool shown = false;
};

// What a top-level window has around its client area: where the area is in it, and how much
// larger the window is.
struct Chrome {
  int x = 0, y = 0, width = 0, height = 0;
};

Chrome chromeOf(const Binding* b) {
  Chrome c;
  if (!b->area) return c;
  GtkAllocation window, area;
  gtk_widget_get_allocation(b->widget, &window);
  gtk_widget_get_allocation(b->area, &area);
  if (area.x >= 0 && area.y >= 0) {
    c = {area.x, area.y, window.width - area.width, window.height - area.height};
    return c;
  }
  // Not laid out yet: the bars above it as high as they ask (beside it they would widen the
  // window only where they are wider than it).
  int all = 0, own = 0;
  gtk_widget_get_preferred_height(gtk_bin_get_child(GTK_BIN(b->widget)), &all, nullptr);
  gtk_widget_get_preferred_height(b->area, &own, nullptr);
  c.y = c.height = std::max(0, all - own);
  return c;
}

// The size limits of a top-level window whose client area is width by height. One that only the
// program sizes is neither smaller nor larger: the user cannot drag it, and GTK does not fit it
// to what its contents ask. Another is no smaller than its least size, when it has one.
void applySizeHints(const Binding* b, int width, int height) {
  GdkGeometry limits{};
  int mask = 0;
  if (b->fixedSize) {
    const Chrome c = chromeOf(b);
    limits.min_width = limits.max_width = width + c.width;
    limits.min_height = limits.max_height = height + c.height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (b->minWidth > 0 || b->minHeight > 0) {
    // A side without a limit keeps what its contents ask.
    limits.min_width = b->minWidth > 0 ? b->minWidth : -1;
    limits.min_height = b->minHeight > 0 ? b->minHeight : -1;
    mask = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(b->widget), nullptr, mask ? &limits : nullptr,
                                GdkWindowHints(mask));
}

class Presenter : public os::WindowPresenter {
 public:
  void windowInvalidated(os::Hwnd hwnd) override;
  void windowMoved(os::Hwnd hwnd, const rfb::Rect& r) override;
  void windowStyleChanged(os::Hwnd hwnd, unsigned oldStyle, unsigned newStyle) override;
  void windowTextChanged(os::Hwnd hwnd) override;
  void windowDestroyed(os::Hwnd hwnd) override;
};

thread_local std::unordered_map<os::Hwnd, std::unique_ptr<Binding>> tlsBindings;
thread_local Presenter tlsPresenter;

Binding* bindingOf(os::Hwnd hwnd) {
  auto it = tlsBindings.find(hwnd);
  return it == tlsBindings.end() ? nullptr : it->second.get();
}

intptr_t modifiers(guint state) {
  intptr_t m = 0;
  if (state & GDK_SHIFT_MASK) m |= os::kKeyShift;
  if (state & GDK_CONTROL_MASK) m |= os::kKeyControl;
  if (state & GDK_MOD1_MASK) m |= os::kKeyAlt;
  return m;
}

// The virtual-key code of a key; 0 for keys the services do not name.
int virtualKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab:
      return os::VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return os::VK_RETURN;
    case GDK_KEY_Escape:
      return os::VK_ESCAPE;
    case GDK_KEY_space:
      return os::VK_SPACE;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return os::VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return os::VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return os::VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return os::VK_DOWN;
  }
  guint upper = gdk_keyval_to_upper(keyval);
  if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) return int(upper);
  // Keys that type no character (F1, Delete...): GDK's keyvals are X keysyms.
  return kdutil::KeyMapper::instance().keysymToEvk(keyval) & 0xff;
}

// A root point in the widget's client pixels.
rfb::Point clientPoint(GtkWidget* widget, double xRoot, double yRoot) {
  GdkWindow* window = gtk_widget_get_window(widget);
  int ox = 0, oy = 0;
  if (window) gdk_window_get_origin(window, &ox, &oy);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    ox += a.x;
    oy += a.y;
  }
  return rfb::Point(int(xRoot) - ox, int(yRoot) - oy);
}

os::LResult send(os::Hwnd hwnd, unsigned msg, os::WParam wParam, os::LParam lParam) {
  return os::sendMessage(hwnd, msg, wParam, lParam);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  os::DrawItemStruct item;
  item.hwndItem = b->hwnd;
  item.ctlId = static_cast<unsigned>(os::getWindowId(b->hwnd));
  item.rcItem = rfb::Rect(0, 0, gtk_widget_get_allocated_width(widget),
                          gtk_widget_get_allocated_height(widget));
  item.hDC = cr;
  os::Hwnd to = os::getParent(b->hwnd);
  return send(to ? to : b->hwnd, os::WM_DRAWITEM, item.ctlId, reinterpret_cast<os::LParam>(&item))
             ? TRUE
             : FALSE;
}

gboolean onButtonPress(GtkWidget* widget, GdkEventButton* e, gpointer data) {
  os::Hwnd hwnd = static_cast<Binding*>(data)->hwnd;
  rfb::Point p = clientPoint(widget, e->x_root, e->y_root);
  os::LParam at = os::makePointParam(p.x, p.y);
  if (e->button == 1) {
    if (e->type == GDK_2BUTTON_PRESS) {
      send(hwnd, os::WM_LBUTTONDBLCLK, modifiers(e->state), at);
    } else if (e->type == GDK_BUTTON_PRESS) {
      // The press that completes a double click comes again as GDK_2BUTTON_PRESS, next in
      // the queue: only that one is the window's.
      GdkEvent* next = gdk_event_peek();
      bool second = next && next->type == GDK_2BUTTON_PRESS;
      if (next) gdk_event_free(next);
      if (!second) send(hwnd, os::WM_LBUTTONDOWN, modifiers(e->state), at);
    }
  } else if (e->button == 3 && e->type == GDK_BUTTON_PRESS) {
    send(hwnd, os::WM_RBUTTONDOWN, modifiers(e->state), at);
    if (os::isWindow(hwnd))
      send(hwnd, os::WM_CONTEXTMENU, hwnd, os::makePointParam(int(e->x_root), int(e->y_root)));
  }
  return FALSE;
}

gboolean onButtonRelease(GtkWidget* widget, GdkEventButton* e, gpointer data) {
  os::Hwnd hwnd = static_cast<Binding*>(data)->hwnd;
  rfb::Point p = clientPoint(widget, e->x_root, e->y_root);
  if (e->button == 1 || e->button == 3)
    send(hwnd, e->button == 1 ? os::WM_LBUTTONUP : os::WM_RBUTTONUP, modifiers(e->state),
         os::makePointParam(p.x, p.y));
  return FALSE;
}

gboolean onMotion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
  os::Hwnd hwnd = static_cast<Binding*>(data)->hwnd;
  rfb::Point p = clientPoint(widget, e->x_root, e->y_root);
  send(hwnd, os::WM_SETCURSOR, hwnd, os::makePointParam(p.x, p.y));
  if (os::isWindow(hwnd))
    send(hwnd, os::WM_MOUSEMOVE, modifiers(e->state), os::makePointParam(p.x, p.y));
  return FALSE;
}

gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  send(static_cast<Binding*>(data)->hwnd, os::WM_MOUSELEAVE, 0, 0);
  return FALSE;
}

thread_local os::Hwnd tlsFocus = 0;
thread_local os::Hwnd tlsLostFocus = 0;

gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
  os::Hwnd hwnd = static_cast<Binding*>(data)->hwnd;
  tlsFocus = hwnd;
  send(hwnd, os::WM_SETFOCUS, tlsLostFocus, 0);
  return FALSE;
}

gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
  os::Hwnd hwnd = static_cast<Binding*>(data)->hwnd;
  tlsLostFocus = hwnd;
  if (tlsFocus == hwnd) tlsFocus = 0;
  send(hwnd, os::WM_KILLFOCUS, 0, 0);
  return FALSE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* e, gpointer data) {
  os::Hwnd hwnd = static_cast<Binding*>(data)->hwnd;
  int key = virtualKey(e->keyval);
  if (!key) return FALSE;
  intptr_t mods = modifiers(e->state);
  if (e->keyval == GDK_KEY_ISO_Left_Tab) mods |= os::kKeyShift;
  plat::Msg msg;
  msg.message = os::WM_KEYDOWN;
  msg.window = hwnd;
  msg.wParam = key;
  msg.lParam = mods;
  os::LResult code = send(hwnd, os::WM_GETDLGCODE, key, reinterpret_cast<os::LParam>(&msg));
  bool wanted = (code & os::DLGC_WANTMESSAGE) || (key == os::VK_TAB && (code & os::DLGC_WANTTAB)) ||
                (key >= os::VK_LEFT && key <= os::VK_DOWN && (code & os::DLGC_WANTARROWS));
  if (!wanted) return FALSE;
  send(hwnd, os::WM_KEYDOWN, key, mods);
  return TRUE;
}

// Where a shown top-level window's client area is on the screen.
rfb::Point shownPlace(const Binding* b) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(b->widget), &x, &y);
  const Chrome c = chromeOf(b);
  return rfb::Point(x + c.x, y + c.y);
}

void onSizeAllocate(GtkWidget* widget, GdkRectangle* allocated, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  // A top-level window's record is its client area, laid out by now.
  GtkAllocation inner = *allocated;
  if (b->area) gtk_widget_get_allocation(b->area, &inner);
  const GtkAllocation* a = &inner;
  rfb::Rect old = os::getWindowRect(b->hwnd);
  if (old.width() == a->width && old.height() == a->height) return;
  // A child keeps its place in its parent: GTK gives a child without a window of its own its
  // place in the nearest window's coordinates, not in its parent's.
  rfb::Point origin;
  if (os::Hwnd parent = os::getParent(b->hwnd)) origin = os::clientToScreen(parent, {});
  int x = old.x1 - origin.x, y = old.y1 - origin.y;
  if (b->shown) {
    const rfb::Point at = shownPlace(b);
    x = at.x;
    y = at.y;
  }
  os::Hwnd hwnd = b->hwnd;
  b->syncing = true;
  if (GTK_IS_WINDOW(widget)) b->recorded = rfb::Point(x, y);
  os::moveWindow(hwnd, x, y, a->width, a->height);
  if (Binding* still = bindingOf(hwnd)) still->syncing = false;
  send(hwnd, os::WM_SIZE, 0, os::makePointParam(a->width, a->height));
}

// A top-level window is told when its frame changes: what the program placed with the frame it
// knew may lie off the screen with the frame the window manager put around it since. Checked
// when the window maps and when the window manager says its frame changed, never while a size
// change is on its way (the client's size as GTK knows it and the frame's may differ then).
void checkFrame(Binding* b) {
  const rfb::Rect insets = frameInsets(b->hwnd);
  if (insets == b->frame) return;
  b->frame = insets;
  send(b->hwnd, os::WM_NCCALCSIZE, 0, 0);
}

gboolean onFrameExtents(GtkWidget*, GdkEventProperty* event, gpointer data) {
  if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
    checkFrame(static_cast<Binding*>(data));
  return FALSE;
}

// A shown top-level window's record follows where the window manager put it, so that a point of
// the screen finds the window that shows there. While a place the program asked for is awaited,
// this is the window manager's answer, to that request or to an older one: the window is told
// (WM_MOVE), so that it can keep itself on the screen whatever order the answers come in. A move
// the user made is not an answer.
void followPlace(Binding* b) {
  const rfb::Point at = shownPlace(b);
  const bool answer = b->awaited;
  if (at == b->asked) b->awaited = false;
  os::Hwnd hwnd = b->hwnd;
  const rfb::Rect old = os::getWindowRect(hwnd);
  if (old.x1 != at.x || old.y1 != at.y) {
    b->syncing = true;
    b->recorded = at;
    os::moveWindow(hwnd, at.x, at.y, old.width(), old.height());
    if (Binding* still = bindingOf(hwnd)) still->syncing = false;
  }
  if (answer && os::isWindow(hwnd)) send(hwnd, os::WM_MOVE, 0, os::makePointParam(at.x, at.y));
}

gboolean onMap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  const os::Hwnd hwnd = b->hwnd;
  b->shown = true;
  followPlace(b);
  if (Binding* still = bindingOf(hwnd)) checkFrame(still);
  return FALSE;
}

gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Binding*>(data)->shown = false;
  return FALSE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  if (b->shown) followPlace(b);
  return FALSE;
}

void onDestroy(GtkWidget*, gpointer data) {
  // GTK destroyed the widget (its container went): the window stays, unbound.
  auto* b = static_cast<Binding*>(data);
  os::Hwnd hwnd = b->hwnd;
  g_signal_handlers_disconnect_by_data(b->widget, b);
  g_object_set_data(G_OBJECT(b->widget), kHwndKey, nullptr);
  g_object_unref(b->widget);
  tlsBindings.erase(hwnd);  // b goes with it
}

void Presenter::windowInvalidated(os::Hwnd hwnd) {
  if (Binding* b = bindingOf(hwnd)) gtk_widget_queue_draw(b->widget);
}

void Presenter::windowMoved(os::Hwnd hwnd, const rfb::Rect& r) {
  Binding* b = bindingOf(hwnd);
  if (!b || b->syncing) return;
  if (GTK_IS_WINDOW(b->widget)) {
    // The record is the client area: the window is around it. A mapped window is not asked for
    // the place it has again when only its size changes: the window manager answers every
    // request, and its answer to the repeated one could put the window back there after the
    // program had moved it elsewhere.
    const Chrome c = chromeOf(b);
    const rfb::Point at(r.x1, r.y1);
    if (at != b->recorded || !gtk_widget_get_mapped(b->widget)) {
      gtk_window_move(GTK_WINDOW(b->widget), r.x1 - c.x, r.y1 - c.y);
      b->asked = at;
      b->awaited = true;
    }
    b->recorded = at;
    if (r.width() <= 0 || r.height() <= 0) return;
    // The held size moves first, or GTK would keep the window at the old one and the record
    // would follow it back.
    if (b->fixedSize) applySizeHints(b, r.width(), r.height());
    gtk_window_resize(GTK_WINDOW(b->widget), r.width() + c.width, r.height() + c.height);
    return;
  }
  GtkWidget* parent = gtk_widget_get_parent(b->widget);
  if (parent && GTK_IS_FIXED(parent)) gtk_fixed_move(GTK_FIXED(parent), b->widget, r.x1, r.y1);
  gtk_widget_set_size_request(b->widget, r.width(), r.height());
}

void Presenter::windowStyleChanged(os::Hwnd hwnd, unsigned oldStyle, unsigned newStyle) {
  Binding* b = bindingOf(hwnd);
  if (!b || !((oldStyle ^ newStyle) & os::WS_VISIBLE)) return;
  if (newStyle & os::WS_VISIBLE)
    gtk_widget_show(b->widget);
  else
    gtk_widget_hide(b->widget);
}

void Presenter::windowTextChanged(os::Hwnd hwnd) {
  Binding* b = bindingOf(hwnd);
  if (b && GTK_IS_WINDOW(b->widget))
    gtk_window_set_title(GTK_WINDOW(b->widget), os::getWindowText(hwnd).c_str());
}

void Presenter::windowDestroyed(os::Hwnd hwnd) {
  Binding* b = bindingOf(hwnd);
  if (!b) return;
  GtkWidget* widget = b->widget;
  g_object_ref(widget);
  onDestroy(widget, b);
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}

}  // namespace

bool initGtk() {
  static std::once_flag once;
  std::call_once(once, [] {
    gdk_set_allowed_backends("x11");
    gtkOpen = gtk_init_check(nullptr, nullptr);
    if (gtkOpen) {
      openedDisplay = gdk_display_get_name(gdk_display_get_default());
      answerDefunctAccessibles();
    } else {
      vlog.info("No display for GTK: windows are not shown");
    }
  });
  return gtkOpen;
}

bool haveGtk() {
  return gtkOpen;
}

std::string gtkDisplayName() {
  return openedDisplay;
}

void bindWidget(os::Hwnd hwnd, GtkWidget* widget) {
  PLAT_ASSERT(haveGtk() && widget && os::isWindow(hwnd) && !bindingOf(hwnd));
  os::setWindowPresenter(&tlsPresenter);
  Binding* b = (tlsBindings[hwnd] = std::make_unique<Binding>(Binding{hwnd, widget})).get();
  g_object_ref_sink(widget);
  g_object_set_data(G_OBJECT(widget), kHwndKey, reinterpret_cast<gpointer>(hwnd));
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(widget, "draw", G_CALLBACK(onDraw), b);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(onButtonPress), b);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(onButtonRelease), b);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(onMotion), b);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(onLeave), b);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(onFocusIn), b);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(onFocusOut), b);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(onKeyPress), b);
  g_signal_connect(widget, "size-allocate", G_CALLBACK(onSizeAllocate), b);
  g_signal_connect(widget, "destroy", G_CALLBACK(onDestroy), b);
  if (GTK_IS_WINDOW(widget)) {
    gtk_window_set_title(GTK_WINDOW(widget), os::getWindowText(hwnd).c_str());
    // A top-level window's place is its client area's, not its frame's.
    gtk_window_set_gravity(GTK_WINDOW(widget), GDK_GRAVITY_STATIC);
    g_signal_connect(widget, "configure-event", G_CALLBACK(onConfigure), b);
    gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(widget, "map-event", G_CALLBACK(onMap), b);
    g_signal_connect(widget, "unmap-event", G_CALLBACK(onUnmap), b);
    g_signal_connect(widget, "property-notify-event", G_CALLBACK(onFrameExtents), b);
  }
  // The record's placement, relative to the parent as moveWindow gives it.
  rfb::Rect r = os::getWindowRect(hwnd);
  if (os::Hwnd parent = os::getParent(hwnd)) r = r.translate(-os::clientToScreen(parent, {}));
  if (!r.isEmpty()) tlsPresenter.windowMoved(hwnd, r);
  if (os::getWindowStyle(hwnd) & os::WS_VISIBLE) gtk_widget_show(widget);
}

GtkWidget* widgetOf(os::Hwnd hwnd) {
  Binding* b = bindingOf(hwnd);
  return b ? b->widget : nullptr;
}

os::Hwnd hwndOf(GtkWidget* widget) {
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
    if (gpointer h = g_object_get_data(G_OBJECT(w), kHwndKey)) return reinterpret_cast<os::Hwnd>(h);
  return 0;
}

namespace {
std::string keptClipboardText;
}  // namespace

void setClipboardText(const std::string& text) {
  keptClipboardText = text;
  if (haveGtk())
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<gint>(text.size()));
}

std::string clipboardText() {
  return keptClipboardText;
}

os::Hwnd getFocus() {
  return tlsFocus;
}

void setFocus(os::Hwnd hwnd) {
  if (hwnd == tlsFocus) return;
  if (GtkWidget* widget = widgetOf(hwnd)) {
    gtk_widget_set_can_focus(widget, TRUE);
    gtk_widget_grab_focus(widget);
    return;
  }
  // No widget: the window system's own account of the focus.
  os::Hwnd old = tlsFocus;
  tlsFocus = hwnd;
  if (old) os::sendMessage(old, os::WM_KILLFOCUS, hwnd, 0);
  if (hwnd) os::sendMessage(hwnd, os::WM_SETFOCUS, old, 0);
}

void presentWindow(os::Hwnd hwnd) {
  GtkWidget* widget = widgetOf(hwnd);
  if (!widget) return;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(top)) gtk_window_present(GTK_WINDOW(top));
}

void fixWindowSize(os::Hwnd hwnd) {
  Binding* b = bindingOf(hwnd);
  if (!b || !GTK_IS_WINDOW(b->widget)) return;
  b->fixedSize = true;
  rfb::Rect r = os::getWindowRect(hwnd);
  if (r.width() > 0 && r.height() > 0) applySizeHints(b, r.width(), r.height());
}

void setMinWindowSize(os::Hwnd hwnd, int width, int height) {
  Binding* b = bindingOf(hwnd);
  if (!b || !GTK_IS_WINDOW(b->widget)) return;
  b->minWidth = std::max(width, 0);
  b->minHeight = std::max(height, 0);
  if (b->fixedSize) return;
  rfb::Rect r = os::getWindowRect(hwnd);
  applySizeHints(b, r.width(), r.height());
}

void setClientArea(os::Hwnd hwnd, GtkWidget* area) {
  Binding* b = bindingOf(hwnd);
  if (!b || !GTK_IS_WINDOW(b->widget) || b->area == area) return;
  b->area = area;
  // The area keeps the record's size; the window grows around it.
  rfb::Rect r = os::getWindowRect(hwnd);
  if (!r.isEmpty()) tlsPresenter.windowMoved(hwnd, r);
}

rfb::Rect frameInsets(os::Hwnd hwnd) {
  Binding* b = bindingOf(hwnd);
  GdkWindow* window = b && GTK_IS_WINDOW(b->widget) ? gtk_widget_get_window(b->widget) : nullptr;
  if (!window || !gtk_widget_get_mapped(b->widget)) return {};
  const Chrome c = chromeOf(b);
  // What the window manager says it put around the window, read in one piece: worked out from
  // the frame's place and the window's, it comes out wrong when the window manager moves the
  // window between the two readings (as it does when it answers late).
  GdkAtom type;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 16, FALSE, &type, &format,
                       &length, &data)) {
    const bool told = format == 32 && length >= int(4 * sizeof(long));
    // Left, right, top, bottom.
    const long* side = reinterpret_cast<const long*>(data);
    const rfb::Rect insets = told ? rfb::Rect(side[0] + c.x, side[2] + c.y, side[1] + c.width - c.x,
                                              side[3] + c.height - c.y)
                                  : rfb::Rect();
    g_free(data);
    if (told) return insets;
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(window, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  return rfb::Rect(x - frame.x + c.x, y - frame.y + c.y,
                   frame.x + frame.width - x - width + c.width - c.x,
                   frame.y + frame.height - y - height + c.height - c.y);
}

GtkWidget* contentOf(GtkWidget* widget) {
  if (!widget || !GTK_IS_WINDOW(widget)) return widget;
  os::Hwnd hwnd = hwndOf(widget);
  Binding* b = hwnd ? bindingOf(hwnd) : nullptr;
  return b && b->area ? b->area : gtk_bin_get_child(GTK_BIN(widget));
}

void setCursor(os::Hwnd hwnd, Cursor cursor) {
  GtkWidget* widget = widgetOf(hwnd);
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return;
  static GdkCursor* cursors[3] = {};
  const int i = static_cast<int>(cursor);
  if (!cursors[i]) {
    static const char* const names[] = {"default", "pointer", "text"};
    cursors[i] = gdk_cursor_new_from_name(gdk_window_get_display(window), names[i]);
  }
  gdk_window_set_cursor(window, cursors[i]);
}

int doubleClickTime() {
  if (!haveGtk()) return 500;
  gint ms = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
  return ms;
}

std::string gtkMnemonic(const char* label) {
  std::string out;
  for (const char* p = label ? label : ""; *p; ++p) {
    if (*p == '&' && p[1] == '&') {
      out += '&';
      ++p;
    } else if (*p == '&' && p[1]) {
      out += '_';
    } else if (*p == '_') {
      out += "__";
    } else {
      out += *p;
    }
  }
  return out;
}

int keyVirtualKey(unsigned keyval) {
  return virtualKey(keyval);
}

intptr_t keyModifiers(unsigned state) {
  return modifiers(state);
}

}  // namespace ui

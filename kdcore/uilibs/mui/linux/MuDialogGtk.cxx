#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <kdutil/KeyMapper.h>
#include <ui/linux/GtkBinding.h>

#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

namespace mui {

namespace {

// Closing by the window manager asks the dialog; it hides itself when it agrees.
gboolean onDelete(GtkWidget* window, GdkEvent*, void*) {
  if (auto* dialog = static_cast<MuDialog*>(elementOf(window))) dialog->requestClose();
  return TRUE;
}

// The listener hears every key the key table names, with its modifiers, before the control
// with the focus; a key of the menu bar's accelerators goes no further. Return and Escape reach
// the default and cancel buttons unless a control takes them.
gboolean onKey(GtkWidget* window, GdkEventKey* event, void*) {
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  if (!dialog || event->type != GDK_KEY_PRESS) return FALSE;
  if (dialog->keyListener) {
    kdutil::KeyMapper& keys = kdutil::KeyMapper::instance();
    const uint16_t evk = keys.keysymToEvk(event->keyval);
    if (int32_t symbol = evk ? static_cast<int32_t>(keys.evkToKeysym(evk)) : 0) {
      if (event->state & GDK_SHIFT_MASK) symbol |= KeyListener::kShift;
      if (event->state & GDK_CONTROL_MASK) symbol |= KeyListener::kControl;
      if (event->state & GDK_MOD1_MASK) symbol |= KeyListener::kAlt;
      dialog->keyListener->keyPressed(symbol);
    }
  }
  if (int vk = ui::keyVirtualKey(event->keyval);
      vk && dialog->menuAccelerator(vk, ui::keyModifiers(event->state)))
    return TRUE;
  if (gtkview::superboxTakesKey(window, event)) return TRUE;
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    // A focused push button takes Return itself, as Space.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
    // Shift+Return is a line break in a text of several lines.
    if (focus && GTK_IS_TEXT_VIEW(focus) && (event->state & GDK_SHIFT_MASK)) return FALSE;
    return dialog->handleKey(MuDialog::kReturn);
  }
  if (event->keyval == GDK_KEY_Escape) return dialog->handleKey(MuDialog::kEscape);
  return FALSE;
}

// What a dialog's window keeps while the user drags it by its background.
struct Dragging {
  bool active = false;
  int startX = 0, startY = 0;    // the pointer on the screen at the press
  int originX = 0, originY = 0;  // the client area's origin then
  GdkCursor* previous = nullptr;
  ~Dragging() {
    if (previous) g_object_unref(previous);
  }
};
constexpr const char* kDraggingKey = "mui-dragging";

Dragging& draggingOf(GtkWidget* window) {
  auto* d = static_cast<Dragging*>(g_object_get_data(G_OBJECT(window), kDraggingKey));
  if (!d) {
    d = new Dragging;
    g_object_set_data_full(G_OBJECT(window), kDraggingKey, d,
                           [](void* p) { delete static_cast<Dragging*>(p); });
  }
  return *d;
}

// The point of the last event of the gesture on the screen; false without one.
bool gesturePoint(GtkGesture* gesture, double* x, double* y) {
  GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  const GdkEvent* event = gtk_gesture_get_last_event(gesture, sequence);
  return event && gdk_event_get_root_coords(event, x, y);
}

// The element of the dialog under a screen point: the deepest shown one (the dialog itself for
// its background); null outside the dialog's window.
MuElement* elementAt(MuDialog* dialog, GtkWidget* window, double x, double y) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  // The element's places follow the dialog's record, which follows the window a little late.
  const Point at = dialog->getDialogPos();
  return dialog->findAtPoint({at.x + int(x) - ox, at.y + int(y) - oy});
}

void endDrag(GtkWidget* window) {
  Dragging& d = draggingOf(window);
  if (!d.active) return;
  d.active = false;
  if (GdkWindow* own = gtk_widget_get_window(window)) gdk_window_set_cursor(own, d.previous);
  if (d.previous) g_object_unref(d.previous);
  d.previous = nullptr;
}

// A press of the left button anywhere in the dialog, before the control under it: a pop-up
// closes when it is on the dialog's background; the click callback may take it; then, where the
// move callback allows it on the element under the pointer, the window follows the pointer
// until the button is released.
void onPress(GtkGesture* gesture, double, double, void* data) {
  auto* window = static_cast<GtkWidget*>(data);
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  double x = 0, y = 0;
  GdkWindow* own = gtk_widget_get_window(window);
  if (!dialog || !own || !gesturePoint(gesture, &x, &y)) {
    gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  MuElement* element = elementAt(dialog, window, x, y);
  auto claim = [&] { gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED); };
  if ((dialog->dialogFlags & MuDialog::kAutoHide) && (!element || element == dialog)) {
    claim();
    dialog->show(false);
    return;
  }
  if (dialog->clickCallback && dialog->clickCallback->clicked(dialog)) return claim();
  const auto unusual = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                       GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
  if (element && dialog->moveCallback && !(gdk_window_get_state(own) & unusual)) {
    const Point at = element->getDialogPos(), origin = dialog->getDialogPos();
    int ox = 0, oy = 0;
    gdk_window_get_origin(own, &ox, &oy);
    const Point local{origin.x + int(x) - ox - at.x, origin.y + int(y) - oy - at.y};
    if (dialog->moveCallback->allowMove(dialog, element, local)) {
      Dragging& d = draggingOf(window);
      d.active = true;
      d.startX = int(x);
      d.startY = int(y);
      d.originX = ox;
      d.originY = oy;
      if (GdkCursor* old = gdk_window_get_cursor(own)) d.previous = GDK_CURSOR(g_object_ref(old));
      GdkCursor* move = gdk_cursor_new_from_name(gdk_window_get_display(own), "move");
      gdk_window_set_cursor(own, move);
      if (move) g_object_unref(move);
      return claim();
    }
  }
  gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_DENIED);
}

void onDragMotion(GtkGesture* gesture, double, double, void* data) {
  auto* window = static_cast<GtkWidget*>(data);
  Dragging& d = draggingOf(window);
  double x = 0, y = 0;
  if (!d.active || !gesturePoint(gesture, &x, &y)) return;
  // Topmost, as a window being moved stays over the others.
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_move(GTK_WINDOW(window), d.originX + int(x) - d.startX, d.originY + int(y) - d.startY);
}

void onDragEnd(GtkGesture*, double, double, void* data) {
  endDrag(static_cast<GtkWidget*>(data));
}

// The pointer taken away (another grab) ends the drag where it is.
void onDragCancel(GtkGesture*, GdkEventSequence*, void* data) {
  endDrag(static_cast<GtkWidget*>(data));
}

// A pop-up holds GTK's grab while shown, so that a press on another window of the program comes
// here: it closes the pop-up and goes no further.
gboolean onForeignPress(GtkWidget* window, GdkEventButton* event, void*) {
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  if (!dialog || event->button != 1 || !event->window) return FALSE;
  if (gdk_window_get_toplevel(event->window) == gtk_widget_get_window(window)) return FALSE;
  dialog->show(false);
  return TRUE;
}

void onPopupMap(GtkWidget* window, void*) {
  // A check left from when it was last shown must not close it before it has the keyboard.
  g_object_set_data(G_OBJECT(window), "mui-deactivated", nullptr);
  gtk_grab_add(window);
}

void onPopupUnmap(GtkWidget* window, void*) {
  gtk_grab_remove(window);
}

// Another program's window taking the keyboard closes a pop-up. A window of this program that
// takes it had a press that the grab brings here; the check waits until the window that gains
// the keyboard knows it.
// Who holds the keyboard, as the X server says: the server names the window that takes it before
// GTK hears of it (on a busy machine, after this check has run). A window of ours or inside one of
// ours (GDK's focus window); another program's, a window the window manager manages (WM_STATE) or
// one inside it; or, under a window manager, nobody's: the root, none, or a window of the window
// manager's own, where the keyboard is between windows (a window that had it went, and the window
// manager has not given it to the next yet).
enum class KeyboardHolder { Ours, Another, Nobody };

KeyboardHolder keyboardHolder(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return KeyboardHolder::Another;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const Atom wmState = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  KeyboardHolder holder = KeyboardHolder::Nobody;
  // The windows on the way may go meanwhile: an error is no answer.
  gdk_x11_display_error_trap_push(display);
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 8; ++depth) {
    if (gdk_x11_window_lookup_for_display(display, focus)) {
      holder = KeyboardHolder::Ours;
      break;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(dpy, focus, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &after, &value) == Success &&
        value)
      XFree(value);
    if (type != None) {
      holder = KeyboardHolder::Another;
      break;
    }
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, focus, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (focus == root || parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  // Without a window manager that hands the keyboard on, only our windows are ours.
  if (holder == KeyboardHolder::Nobody &&
      !gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(window),
                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
    return KeyboardHolder::Another;
  return holder;
}

gboolean closeUnlessOwnActive(void* data);

// The check runs once GTK has handled what it heard, or a little later while the keyboard is
// between windows; it goes with the window.
void scheduleActiveCheck(GtkWidget* window, guint delayMs) {
  guint source =
      delayMs ? g_timeout_add_full(G_PRIORITY_LOW, delayMs, closeUnlessOwnActive, window, nullptr)
              : g_idle_add_full(G_PRIORITY_LOW, closeUnlessOwnActive, window, nullptr);
  g_object_set_data_full(G_OBJECT(window), "mui-deactivated", GUINT_TO_POINTER(source),
                         [](void* id) { g_source_remove(GPOINTER_TO_UINT(id)); });
}

gboolean closeUnlessOwnActive(void* data) {
  auto* window = static_cast<GtkWidget*>(data);
  g_object_steal_data(G_OBJECT(window), "mui-deactivated");
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  if (!dialog || !gtk_widget_get_visible(window) || gtk_window_is_active(GTK_WINDOW(window)))
    return G_SOURCE_REMOVE;
  GList* all = gtk_window_list_toplevels();
  bool own = false;
  for (GList* w = all; w; w = w->next)
    own = own || gtk_window_is_active(GTK_WINDOW(w->data));
  g_list_free(all);
  if (own) return G_SOURCE_REMOVE;
  switch (keyboardHolder(window)) {
    case KeyboardHolder::Ours:
      break;
    case KeyboardHolder::Another:
      dialog->show(false);
      break;
    case KeyboardHolder::Nobody:
      // A pop-up hidden while it had the keyboard and shown again at once hears of the first
      // loss only now, before the window manager gives it the keyboard back.
      scheduleActiveCheck(window, 50);
      break;
  }
  return G_SOURCE_REMOVE;
}

void onActiveChanged(GtkWidget* window, GParamSpec*, void*) {
  if (gtk_window_is_active(GTK_WINDOW(window)) ||
      g_object_get_data(G_OBJECT(window), "mui-deactivated"))
    return;
  scheduleActiveCheck(window, 0);
}

// A dialog of a fixed size has the sizes its layout gives it, when it shows and after (a window
// GTK makes unsizable would shrink to what its contents ask).
void onShow(GtkWidget* window, void*) {
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  if (!dialog || !(dialog->dialogFlags & (MuDialog::kFixedSize | MuDialog::kAbsFixedSize))) return;
  ui::fixWindowSize(static_cast<os::Hwnd>(dialog->peer()->nativeWindow()));
}

// What the window manager offers for the window, as the dialog's flags allow it: a dialog of a
// fixed size is neither resized nor maximised, one that must stay in view is not minimised, one
// whose close is disabled is not closed. Named one by one: a window manager may read only the
// functions and buttons named, not those named as taken away.
void offerAllowedActions(GtkWidget* widget, void* data) {
  const int flags = GPOINTER_TO_INT(data);
  const bool fixed = flags & (MuDialog::kFixedSize | MuDialog::kAbsFixedSize);
  const bool noHide = flags & MuDialog::kNoHide;
  if (!fixed && !noHide && !(flags & MuDialog::kDisableClose)) return;
  GdkWindow* window = gtk_widget_get_window(widget);
  int functions = GDK_FUNC_MOVE;
  int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
  if (!fixed) {
    functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
    decorations |= GDK_DECOR_RESIZEH | GDK_DECOR_MAXIMIZE;
  }
  if (!noHide) {
    functions |= GDK_FUNC_MINIMIZE;
    decorations |= GDK_DECOR_MINIMIZE;
  }
  if (!(flags & MuDialog::kDisableClose)) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(window, GdkWMFunction(functions));
  // A window without decorations keeps none.
  if (gtk_window_get_decorated(GTK_WINDOW(widget)))
    gdk_window_set_decorations(window, GdkWMDecoration(decorations));
}

// A window manager that minimises the dialog all the same (some offer it whatever the window
// asks) sees it come back at once.
gboolean onWindowState(GtkWidget* window, GdkEventWindowState* event, void*) {
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
    gtk_window_deiconify(GTK_WINDOW(window));
  return FALSE;
}

constexpr const char* kFramedKey = "mui-framed";

// Once the window manager has framed a shown dialog's window (its first configuration after it
// maps), the dialog is laid out again: only now is its frame known, which has to stay on the work
// area with it.
gboolean onConfigure(GtkWidget* window, GdkEventConfigure*, void*) {
  if (!gtk_widget_get_mapped(window) || g_object_get_data(G_OBJECT(window), kFramedKey))
    return FALSE;
  g_object_set_data(G_OBJECT(window), kFramedKey, GINT_TO_POINTER(1));
  if (auto* dialog = static_cast<MuDialog*>(elementOf(window))) dialog->doLayout();
  return FALSE;
}

void onUnmap(GtkWidget* window, void*) {
  g_object_set_data(G_OBJECT(window), kFramedKey, nullptr);
}

// The layout measures text in lines of the toolkit's line height: the dialog's text is sized to
// fit that line (fontForLine), so no control needs more than the layout gave it.
void fitFontToLayout(GtkWidget* window) {
  static int sized = 0;
  static GtkCssProvider* css = nullptr;
  PangoFontDescription* font = fontForLine(MuiHeadless::lineHeight(plat::Markup::Style()));
  const int px = pango_font_description_get_size(font) / PANGO_SCALE;
  pango_font_description_free(font);
  if (px != sized) {
    if (css) {
      gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                   GTK_STYLE_PROVIDER(css));
      g_object_unref(css);
    }
    css = gtk_css_provider_new();
    std::string rule = ".mui-dialog, .mui-dialog * { font-size: " + std::to_string(px) + "px; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    sized = px;
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "mui-dialog");
}

// The dialog's own background colour, under its children (the window's theme colour otherwise).
gboolean onDrawBackground(GtkWidget*, cairo_t* cr, void* window) {
  if (MuElement* dialog = elementOf(window)) paintOwnBackground(dialog, cr);
  return FALSE;
}

// The area the dialog's panels are placed in asks for no size of its own: the layout sizes the
// panels to the window, so the user can make the window smaller than they are now (GTK would
// keep a window at least as large as its children ask, and they ask their laid-out sizes).
void askNothing(GtkWidget*, int* least, int* natural) {
  *least = *natural = 0;
}

GtkWidget* newDialogArea() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_FIXED, "MuiDialogArea", sizeof(GtkFixedClass),
      [](void* kind, void*) {
        GTK_WIDGET_CLASS(kind)->get_preferred_width = askNothing;
        GTK_WIDGET_CLASS(kind)->get_preferred_height = askNothing;
      },
      sizeof(GtkFixed), nullptr, GTypeFlags(0));
  return GTK_WIDGET(g_object_new(type, nullptr));
}

}  // namespace

GtkWidget* MuDialogGtk::create(MuElement* element) {
  auto* dialog = dynamic_cast<MuDialog*>(element);
  if (!dialog) return nullptr;
  const int flags = dialog->dialogFlags;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  // The window manager places a dialog over its owner and keeps it there.
  GtkWidget* owner = dialog->ownerWindow() ? ui::widgetOf(dialog->ownerWindow()) : nullptr;
  if (owner && GTK_IS_WINDOW(owner)) gtk_window_set_transient_for(window, GTK_WINDOW(owner));
  if (flags & (MuDialog::kModalOwner | MuDialog::kModal)) gtk_window_set_modal(window, TRUE);
  if (flags & MuDialog::kDisableClose) gtk_window_set_deletable(window, FALSE);
  if (flags & (MuDialog::kTool | MuDialog::kTopmost)) gtk_window_set_keep_above(window, TRUE);
  if (flags & MuDialog::kTool) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
  }
  if (flags & (MuDialog::kTool | MuDialog::kNoActivate)) gtk_window_set_focus_on_map(window, FALSE);
  if (flags & (MuDialog::kPopup | MuDialog::kThinBorder | MuDialog::kDesktopChild))
    gtk_window_set_decorated(window, FALSE);
  fitFontToLayout(widget);
  GtkWidget* fixed = newDialogArea();
  gtk_container_add(GTK_CONTAINER(widget), fixed);
  g_signal_connect(fixed, "draw", G_CALLBACK(onDrawBackground), widget);
  gtk_widget_show(fixed);
  // After GTK's own, which names the functions of a window that cannot be closed.
  g_signal_connect_after(widget, "realize", G_CALLBACK(offerAllowedActions),
                         GINT_TO_POINTER(flags));
  if (flags & MuDialog::kNoHide)
    g_signal_connect(widget, "window-state-event", G_CALLBACK(onWindowState), nullptr);
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(widget, "show", G_CALLBACK(onShow), nullptr);
  // After the binding has brought the window's record up to date.
  g_signal_connect_after(widget, "configure-event", G_CALLBACK(onConfigure), nullptr);
  g_signal_connect(widget, "unmap", G_CALLBACK(onUnmap), nullptr);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(onKey), nullptr);
  // Before the controls see the press.
  GtkGesture* press = gtk_gesture_drag_new(widget);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
  g_signal_connect(press, "drag-begin", G_CALLBACK(onPress), widget);
  g_signal_connect(press, "drag-update", G_CALLBACK(onDragMotion), widget);
  g_signal_connect(press, "drag-end", G_CALLBACK(onDragEnd), widget);
  g_signal_connect(press, "cancel", G_CALLBACK(onDragCancel), widget);
  g_object_set_data_full(G_OBJECT(widget), "mui-press", press, g_object_unref);
  if (flags & MuDialog::kAutoHide) {
    g_signal_connect(widget, "button-press-event", G_CALLBACK(onForeignPress), nullptr);
    g_signal_connect(widget, "map", G_CALLBACK(onPopupMap), nullptr);
    g_signal_connect(widget, "unmap", G_CALLBACK(onPopupUnmap), nullptr);
    g_signal_connect(widget, "notify::is-active", G_CALLBACK(onActiveChanged), nullptr);
  }
  return widget;
}

void MuDialogGtk::update(MuElement*, GtkWidget*) {}

}  // namespace mui

#include <mui/MuDialog.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <ui/linux/GtkBinding.h>

namespace mui {

namespace {

// Closing by the window manager asks the dialog; it hides itself when it agrees.
gboolean onDelete(GtkWidget* window, GdkEvent*, void*) {
  if (auto* dialog = static_cast<MuDialog*>(elementOf(window))) dialog->requestClose();
  return TRUE;
}

// Return and Escape reach the default and cancel buttons unless a control takes them.
gboolean onKey(GtkWidget* window, GdkEventKey* event, void*) {
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  if (!dialog || event->type != GDK_KEY_PRESS) return FALSE;
  if (gtkview::superboxTakesKey(window, event)) return TRUE;
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    // A focused push button takes Return itself, as Space.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
    return dialog->handleKey(MuDialog::kReturn);
  }
  if (event->keyval == GDK_KEY_Escape) return dialog->handleKey(MuDialog::kEscape);
  return FALSE;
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
  if (flags & (MuDialog::kFixedSize | MuDialog::kAbsFixedSize))
    gtk_window_set_resizable(window, FALSE);
  if (flags & MuDialog::kDisableClose) gtk_window_set_deletable(window, FALSE);
  if (flags & (MuDialog::kTool | MuDialog::kTopmost)) gtk_window_set_keep_above(window, TRUE);
  if (flags & MuDialog::kTool) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
  }
  if (flags & (MuDialog::kTool | MuDialog::kNoActivate)) gtk_window_set_focus_on_map(window, FALSE);
  if (flags & (MuDialog::kPopup | MuDialog::kThinBorder | MuDialog::kDesktopChild))
    gtk_window_set_decorated(window, FALSE);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(widget), fixed);
  gtk_widget_show(fixed);
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(onKey), nullptr);
  return widget;
}

void MuDialogGtk::update(MuElement*, GtkWidget*) {}

}  // namespace mui

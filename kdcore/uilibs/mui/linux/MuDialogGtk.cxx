#include <mui/MuDialog.h>
#include <mui/linux/MuCommonGtk.h>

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
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter)
    return dialog->handleKey(MuDialog::kReturn);
  if (event->keyval == GDK_KEY_Escape) return dialog->handleKey(MuDialog::kEscape);
  return FALSE;
}

}  // namespace

GtkWidget* MuDialogGtk::create(MuElement* element) {
  if (!dynamic_cast<MuDialog*>(element)) return nullptr;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(widget), fixed);
  gtk_widget_show(fixed);
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(onKey), nullptr);
  return widget;
}

void MuDialogGtk::update(MuElement*, GtkWidget*) {}

}  // namespace mui

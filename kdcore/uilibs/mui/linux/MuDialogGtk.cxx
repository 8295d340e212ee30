#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <ui/linux/GtkBinding.h>

#include <algorithm>
#include <string>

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
    // Shift+Return is a line break in a text of several lines.
    if (focus && GTK_IS_TEXT_VIEW(focus) && (event->state & GDK_SHIFT_MASK)) return FALSE;
    return dialog->handleKey(MuDialog::kReturn);
  }
  if (event->keyval == GDK_KEY_Escape) return dialog->handleKey(MuDialog::kEscape);
  return FALSE;
}

// A dialog of a fixed size has the sizes its layout gives it, when it shows and after (a window
// GTK makes unsizable would shrink to what its contents ask).
void onShow(GtkWidget* window, void*) {
  auto* dialog = static_cast<MuDialog*>(elementOf(window));
  if (!dialog || !(dialog->dialogFlags & (MuDialog::kFixedSize | MuDialog::kAbsFixedSize))) return;
  ui::fixWindowSize(static_cast<os::Hwnd>(dialog->peer()->nativeWindow()));
}

// The layout measures text in lines of the toolkit's line height: the dialog's text is sized to
// fit that line (GTK's line is about 1.2 times the font's size), so no control needs more than
// the layout gave it.
void fitFontToLayout(GtkWidget* window) {
  static int sized = 0;
  static GtkCssProvider* css = nullptr;
  const int line = MuiHeadless::lineHeight(plat::Markup::Style());
  // The largest size whose line, with a pixel to spare for a control's border, fits.
  PangoContext* context = gtk_widget_get_pango_context(window);
  PangoFontDescription* font =
      pango_font_description_copy(pango_context_get_font_description(context));
  int px = line;
  for (; px > 6; --px) {
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Ágy", -1);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    if (h <= line - 2) break;
  }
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
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(widget), fixed);
  gtk_widget_show(fixed);
  g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(widget, "show", G_CALLBACK(onShow), nullptr);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(onKey), nullptr);
  return widget;
}

void MuDialogGtk::update(MuElement*, GtkWidget*) {}

}  // namespace mui

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuiGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <ui/linux/GtkBinding.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace mui {

namespace {

// The controls' widgets hold their element under this key; an edit its entry too.
constexpr const char* kElementKey = "mui-element";
constexpr const char* kEntryKey = "mui-entry";
constexpr const char* kNoneKey = "mui-none";

MuiGtk& gtkToolkit() {
  return static_cast<MuiGtk&>(MuiHeadless::instance());
}

MuElement* elementOf(void* widget) {
  return static_cast<MuElement*>(g_object_get_data(G_OBJECT(widget), kElementKey));
}

GtkWidget* widgetOf(MuElement* element) {
  return element->peer() ? ui::widgetOf(static_cast<os::Hwnd>(element->peer()->nativeWindow()))
                         : nullptr;
}

// Where a child's widget goes: the GtkFixed of its parent's window.
GtkWidget* containerFor(MuElement* element) {
  MuElement* parent = element->parent();
  if (!parent || !parent->peer()) return nullptr;
  GtkWidget* widget = ui::widgetOf(static_cast<os::Hwnd>(parent->peer()->nativeWindow()));
  if (widget && GTK_IS_WINDOW(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
  return widget && GTK_IS_FIXED(widget) ? widget : nullptr;
}

void bind(MuElement* element, GtkWidget* widget) {
  if (GtkWidget* fixed = containerFor(element)) gtk_fixed_put(GTK_FIXED(fixed), widget, 0, 0);
  g_object_set_data(G_OBJECT(widget), kElementKey, element);
  ui::bindWidget(static_cast<os::Hwnd>(element->peer()->nativeWindow()), widget);
}

void onClicked(GtkButton* button, void*) {
  MuElement* element = elementOf(button);
  if (element && element->isActive()) element->sendEvent(Activated);
}

void onToggled(GtkToggleButton* button, void*) {
  auto* check = static_cast<MuCheck*>(elementOf(button));
  if (!check || gtkToolkit().syncing()) return;
  bool active = gtk_toggle_button_get_active(button);
  // A radio button that GTK clears is cleared by its group as the other one reports.
  if (check->type == MuCheck::kRadio && !active) return;
  check->setValue(active);
  check->sendEvent(Changed);
}

void onSlid(GtkRange* range, void*) {
  auto* slider = static_cast<MuSlider*>(elementOf(range));
  if (!slider || gtkToolkit().syncing()) return;
  slider->setValue(static_cast<int>(gtk_range_get_value(range)));
  slider->sendEvent(Changed);
}

void onEntryChanged(GtkEditable* entry, void* box) {
  auto* edit = static_cast<MuEdit*>(elementOf(box));
  if (!edit || gtkToolkit().syncing()) return;
  gchar* text = gtk_editable_get_chars(entry, 0, -1);
  edit->setText(text);
  g_free(text);
  edit->sendEvent(Changed);
}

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
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter)
    return dialog->handleKey(MuDialog::kReturn);
  if (event->keyval == GDK_KEY_Escape) return dialog->handleKey(MuDialog::kEscape);
  return FALSE;
}

}  // namespace

MuiGtk::MuiGtk() {
  // The lengths of a desktop's controls, in eighths of a millimetre.
  setBaseMetrics({16, 8, 22, 22, 46, 150, 32, 32});
  installViewGtkCreators(true);
}

MuiGtk::~MuiGtk() {
  installViewGtkCreators(false);
}

bool MuiGtk::cursorPos(Point& screen) {
  if (!ui::haveGtk()) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &screen.x, &screen.y);
  return true;
}

void MuiGtk::elementCreated(MuElement* element) {
  if (!ui::haveGtk()) return;
  GtkWidget* widget = nullptr;
  if (dynamic_cast<MuDialog*>(element)) {
    widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(widget), fixed);
    gtk_widget_show(fixed);
    g_signal_connect(widget, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(onKey), nullptr);
    g_object_set_data(G_OBJECT(widget), kElementKey, element);
    ui::bindWidget(static_cast<os::Hwnd>(element->peer()->nativeWindow()), widget);
    return;
  }
  if (dynamic_cast<MuContainer*>(element)) {
    widget = gtk_fixed_new();
  } else if (auto* button = dynamic_cast<MuButton*>(element)) {
    widget = gtk_button_new_with_mnemonic(ui::gtkMnemonic(button->label()).c_str());
    if (button->type == MuButton::kHyperlink)
      gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
    g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), nullptr);
  } else if (auto* check = dynamic_cast<MuCheck*>(element)) {
    std::string label = ui::gtkMnemonic(check->label());
    if (check->type == MuCheck::kRadio) {
      // One GTK group per group of the dialog, so that GTK clears the others as the group does.
      // GTK keeps one member of a group on: a hidden one stands for "none chosen".
      GtkWidget* none = nullptr;
      if (check->group())
        for (MuCheck* member : check->group()->members)
          if (GtkWidget* other = member == check ? nullptr : widgetOf(member)) {
            none = GTK_WIDGET(g_object_get_data(G_OBJECT(other), kNoneKey));
            break;
          }
      if (!none)
        none = GTK_WIDGET(g_object_ref_sink(gtk_radio_button_new(nullptr)));
      else
        g_object_ref(none);
      widget =
          gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(none), label.c_str());
      g_object_set_data_full(G_OBJECT(widget), kNoneKey, none, g_object_unref);
    } else {
      widget = gtk_check_button_new_with_mnemonic(label.c_str());
    }
    g_signal_connect(widget, "toggled", G_CALLBACK(onToggled), nullptr);
  } else if (auto* edit = dynamic_cast<MuEdit*>(element)) {
    widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, metrics().labelGap);
    if (edit->label() && *edit->label()) {
      GtkWidget* label = gtk_label_new(edit->label());
      gtk_box_pack_start(GTK_BOX(widget), label, FALSE, FALSE, 0);
    }
    GtkWidget* entry = gtk_entry_new();
    // The layout gives the field its height; GTK's theme would ask for more.
    static GtkCssProvider* compact = [] {
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(
          css, "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }", -1, nullptr);
      return css;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(compact),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_entry_set_visibility(GTK_ENTRY(entry), edit->type != MuEdit::kPassword);
    gtk_box_pack_start(GTK_BOX(widget), entry, TRUE, TRUE, 0);
    gtk_widget_show_all(widget);
    g_object_set_data(G_OBJECT(widget), kEntryKey, entry);
    g_signal_connect(entry, "changed", G_CALLBACK(onEntryChanged), widget);
  } else if (auto* slider = dynamic_cast<MuSlider*>(element)) {
    widget = gtk_scale_new_with_range(slider->sliderStyle & MuSlider::kVertical
                                          ? GTK_ORIENTATION_VERTICAL
                                          : GTK_ORIENTATION_HORIZONTAL,
                                      0, 100, 1);
    gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
    g_signal_connect(widget, "value-changed", G_CALLBACK(onSlid), nullptr);
  } else if (auto* line = dynamic_cast<MuLine*>(element)) {
    widget =
        gtk_separator_new(line->horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
  } else if (dynamic_cast<MuStatic*>(element)) {
    widget = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
  }
  if (!widget) return;
  bind(element, widget);
  elementChanged(element);
}

void MuiGtk::elementChanged(MuElement* element) {
  if (!ui::haveGtk() || !element->peer()) return;
  GtkWidget* widget = widgetOf(element);
  if (!widget) return;
  syncing_ = true;
  if (auto* button = dynamic_cast<MuButton*>(element)) {
    gtk_button_set_label(GTK_BUTTON(widget), ui::gtkMnemonic(button->label()).c_str());
  } else if (auto* check = dynamic_cast<MuCheck*>(element)) {
    gtk_button_set_label(GTK_BUTTON(widget), ui::gtkMnemonic(check->label()).c_str());
    auto* none = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kNoneKey));
    if (check->getValue())
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
    else if (none && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)))
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none), TRUE);
    else if (!none)
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
  } else if (auto* edit = dynamic_cast<MuEdit*>(element)) {
    auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kEntryKey));
    plat::String text = edit->getText();
    const char* now = gtk_entry_get_text(GTK_ENTRY(entry));
    if (entry && strcmp(now, text.c_str() ? text.c_str() : "") != 0)
      gtk_entry_set_text(GTK_ENTRY(entry), text.c_str() ? text.c_str() : "");
  } else if (auto* slider = dynamic_cast<MuSlider*>(element)) {
    // A range of one value is no range to GTK.
    int low = slider->getMinimum(), high = std::max(slider->getMaximum(), low + 1);
    gtk_range_set_range(GTK_RANGE(widget), low, high);
    gtk_range_set_value(GTK_RANGE(widget), slider->getValue());
  } else if (auto* label = dynamic_cast<MuStatic*>(element)) {
    const char* text = label->label() ? label->label() : "";
    if (label->type == MuStatic::kHeading || label->effectiveStyle().weight >= 550) {
      gchar* bold = g_markup_printf_escaped("<b>%s</b>", text);
      gtk_label_set_markup(GTK_LABEL(widget), bold);
      g_free(bold);
    } else {
      gtk_label_set_text(GTK_LABEL(widget), text);
    }
  }
  syncing_ = false;
}

}  // namespace mui

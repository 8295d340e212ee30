#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

#include <ui/linux/GtkBinding.h>

#include <string>

namespace mui {

namespace {

constexpr const char* kNoneKey = "mui-none";

void onToggled(GtkToggleButton* button, void*) {
  auto* check = static_cast<MuCheck*>(elementOf(button));
  if (!check || gtkToolkit().syncing()) return;
  bool active = gtk_toggle_button_get_active(button);
  // A radio button that GTK clears is cleared by its group as the other one reports.
  if (check->type == MuCheck::kRadio && !active) return;
  check->setValue(active);
  check->sendEvent(Changed);
}

}  // namespace

GtkWidget* MuCheckGtk::create(MuElement* element) {
  auto* check = dynamic_cast<MuCheck*>(element);
  if (!check) return nullptr;
  GtkWidget* widget;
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
    widget = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(none), label.c_str());
    g_object_set_data_full(G_OBJECT(widget), kNoneKey, none, g_object_unref);
  } else {
    widget = gtk_check_button_new_with_mnemonic(label.c_str());
  }
  compact(widget);
  g_signal_connect(widget, "toggled", G_CALLBACK(onToggled), nullptr);
  return widget;
}

void MuCheckGtk::update(MuElement* element, GtkWidget* widget) {
  auto* check = static_cast<MuCheck*>(element);
  gtk_button_set_label(GTK_BUTTON(widget), ui::gtkMnemonic(check->label()).c_str());
  auto* none = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kNoneKey));
  if (check->getValue())
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
  else if (none && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)))
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none), TRUE);
  else if (!none)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
}

}  // namespace mui

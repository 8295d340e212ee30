#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

#include <ui/linux/GtkBinding.h>

namespace mui {

namespace {

void onClicked(GtkButton* button, void*) {
  MuElement* element = elementOf(button);
  if (element && element->isActive()) element->sendEvent(Activated);
}

}  // namespace

GtkWidget* MuButtonGtk::create(MuElement* element) {
  auto* button = dynamic_cast<MuButton*>(element);
  if (!button) return nullptr;
  GtkWidget* widget = gtk_button_new_with_mnemonic(ui::gtkMnemonic(button->label()).c_str());
  if (button->type == MuButton::kHyperlink)
    gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
  g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), nullptr);
  return widget;
}

void MuButtonGtk::update(MuElement* element, GtkWidget* widget) {
  auto* button = static_cast<MuButton*>(element);
  gtk_button_set_label(GTK_BUTTON(widget), ui::gtkMnemonic(button->label()).c_str());
}

}  // namespace mui

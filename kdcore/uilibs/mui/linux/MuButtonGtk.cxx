#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>

#include <ui/NamedImage.h>
#include <ui/Shield.h>
#include <ui/linux/GtkBinding.h>

namespace mui {

namespace {

// Buttons that never take the keyboard focus.
constexpr int kNoTabStop = 0x2, kNoFocus = 0x10;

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
  if (button->buttonFlags & (kNoTabStop | kNoFocus)) gtk_widget_set_can_focus(widget, FALSE);
  compact(widget);
  g_signal_connect(widget, "clicked", G_CALLBACK(onClicked), nullptr);
  return widget;
}

void MuButtonGtk::update(MuElement* element, GtkWidget* widget) {
  auto* button = static_cast<MuButton*>(element);
  gtk_button_set_label(GTK_BUTTON(widget), ui::gtkMnemonic(button->label()).c_str());
  // A picture alone says nothing to a screen reader: the tool tip names the button.
  if (!button->label() || !*button->label())
    atk_object_set_name(gtk_widget_get_accessible(widget),
                        headlessPeer(element)->tooltip().c_str());
  auto hwnd = static_cast<os::Hwnd>(element->peer()->nativeWindow());
  if (button->type == MuButton::kHyperlink) ui::setCursor(hwnd, ui::Cursor::Hand);
  // The shield takes the picture's place beside the label.
  if (button->shield) {
    ui::setShieldIcon(hwnd, true, false);
    return;
  }
  GtkWidget* picture = nullptr;
  if (const char* name = button->imageName.c_str()) {
    cairo_surface_t* surface = surfaceOf(*ui::getNamedImage(name), !button->isActive());
    if (surface) {
      picture = gtk_image_new_from_surface(surface);
      cairo_surface_destroy(surface);
    }
  }
  gtk_button_set_image(GTK_BUTTON(widget), picture);
  gtk_button_set_always_show_image(GTK_BUTTON(widget), picture != nullptr);
}

}  // namespace mui

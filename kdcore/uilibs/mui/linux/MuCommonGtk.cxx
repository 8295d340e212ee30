#include <mui/linux/MuCommonGtk.h>

#include <mui/MuHeadless.h>

#include <ui/linux/GtkBinding.h>

namespace mui {

namespace {
constexpr const char* kElementKey = "mui-element";
constexpr const char* kControlKey = "mui-control";
}  // namespace

MuiGtk& gtkToolkit() {
  return static_cast<MuiGtk&>(MuiHeadless::instance());
}

MuElement* elementOf(void* widget) {
  return static_cast<MuElement*>(g_object_get_data(G_OBJECT(widget), kElementKey));
}

void setElement(GtkWidget* widget, MuElement* element) {
  g_object_set_data(G_OBJECT(widget), kElementKey, element);
}

GtkWidget* widgetOf(MuElement* element) {
  return element->peer() ? ui::widgetOf(static_cast<os::Hwnd>(element->peer()->nativeWindow()))
                         : nullptr;
}

GtkWidget* controlOf(GtkWidget* widget) {
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kControlKey));
}

void setControl(GtkWidget* widget, GtkWidget* control) {
  g_object_set_data(G_OBJECT(widget), kControlKey, control);
}

}  // namespace mui

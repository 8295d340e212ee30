/*
 * Maps MuSlider elements to GtkScale widgets. create makes a horizontal or vertical scale by the
 * element's style, drawing no value; update copies the element's range and value in; a move of the
 * scale writes its value back and sends Changed, unless the toolkit reports it is syncing.
 */
#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

#include <algorithm>

namespace mui {

namespace {

void onSlid(GtkRange* range, void*) {
  auto* slider = static_cast<MuSlider*>(elementOf(range));
  if (!slider || gtkToolkit().syncing()) return;
  // Truncated toward zero: 42.9 gives 42.
  slider->setValue(static_cast<int>(gtk_range_get_value(range)));
  slider->sendEvent(Changed);
}

}  // namespace

GtkWidget* MuSliderGtk::create(MuElement* element) {
  auto* slider = dynamic_cast<MuSlider*>(element);
  if (!slider) return nullptr;
  GtkWidget* widget = gtk_scale_new_with_range(slider->sliderStyle & MuSlider::kVertical
                                                   ? GTK_ORIENTATION_VERTICAL
                                                   : GTK_ORIENTATION_HORIZONTAL,
                                               0, 100, 1);
  gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
  g_signal_connect(widget, "value-changed", G_CALLBACK(onSlid), nullptr);
  return widget;
}

void MuSliderGtk::update(MuElement* element, GtkWidget* widget) {
  auto* slider = static_cast<MuSlider*>(element);
  // A range of one value is no range to GTK.
  int low = slider->getMinimum(), high = std::max(slider->getMaximum(), low + 1);
  gtk_range_set_range(GTK_RANGE(widget), low, high);
  gtk_range_set_value(GTK_RANGE(widget), slider->getValue());
}

}  // namespace mui

/*
 * Shows a line element as a GTK separator oriented as the element asks.
 */
#include <mui/MuControls.h>
#include <mui/linux/MuCommonGtk.h>

namespace mui {

GtkWidget* MuLineGtk::create(MuElement* element) {
  auto* line = dynamic_cast<MuLine*>(element);
  if (!line) return nullptr;
  return gtk_separator_new(line->horizontal ? GTK_ORIENTATION_HORIZONTAL
                                            : GTK_ORIENTATION_VERTICAL);
}

// Orientation is set only at creation.
void MuLineGtk::update(MuElement*, GtkWidget*) {}

}  // namespace mui

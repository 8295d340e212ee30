/*
 * Gives each container element a bare GtkFixed; other elements get none, and updates change
 * nothing.
 */
#include <mui/linux/MuCommonGtk.h>

namespace mui {

GtkWidget* MuLayoutGtk::create(MuElement* element) {
  return dynamic_cast<MuContainer*>(element) ? gtk_fixed_new() : nullptr;
}

void MuLayoutGtk::update(MuElement*, GtkWidget*) {}

}  // namespace mui

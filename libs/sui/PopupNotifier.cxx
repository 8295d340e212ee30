#include <sui/PopupNotifier.h>

namespace sui {

PopupNotifier::PopupNotifier() : MuPopupNotifier("kndrserver") {}

// Out of line, so that the popups' dialogs are destroyed where the toolkit is linked.
PopupNotifier::~PopupNotifier() = default;

}  // namespace sui

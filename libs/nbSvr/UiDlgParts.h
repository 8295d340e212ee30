// What the two session dialogs build alike.
#pragma once

namespace mui {
class MuDialog;
class MuImage;
}  // namespace mui

namespace nbSvr {

// The product's logo in a band of its own at the top of the dialog, as large as fits in width x
// height with its proportions kept.
mui::MuImage* addLogo(mui::MuDialog* dialog, int width, int height);

}  // namespace nbSvr

// The toolkit's popups as the user-interface process shows them: the application's picture beside
// each notification's text.
//
// User-interface thread only.
#pragma once

#include <mui/MuPopupNotifier.h>

namespace sui {

class PopupNotifier : public mui::MuPopupNotifier {
 public:
  PopupNotifier();
  ~PopupNotifier() override;
};

}  // namespace sui

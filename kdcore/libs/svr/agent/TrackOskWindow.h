// Follows the area of the on-screen keyboard while HideOSKWindow is on, so that the viewers
// never see what a user types on it; the owner (the display) blanks that area. The keyboard's
// window class is OSKWindowClass (Onboard's, "Onboard", by default).
//
// Main thread of the agent only.
#pragma once

#include <os/TrackWindows.h>

#include <plat/ConfigParameter.h>
#include <rfb/Region.h>

#include <memory>

namespace svr {

class TrackOskWindow : private plat::ParameterChangedCallback, public os::TrackWindows::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Empty when there is nothing to hide.
    virtual void oskRegionChanged(const rfb::Region& region) = 0;
  };

  // displayName null or empty: $DISPLAY.
  explicit TrackOskWindow(Callback* owner, const char* displayName = nullptr);
  ~TrackOskWindow() override;

  // The area to hide now.
  const rfb::Region& region() const;
  bool tracking() const { return tw_ != nullptr; }

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  void windowsChanged(os::TrackWindows* tracker, const rfb::Region& region) override;

  Callback* owner_;
  plat::String displayName_;
  std::unique_ptr<os::TrackWindows> tw_;
};

}  // namespace svr

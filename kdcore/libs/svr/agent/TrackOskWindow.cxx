/*
 * Keeps an os::TrackWindows on windows of class OSKWindowClass only while HideOSKWindow is on, and
 * passes each region it reports on to the owner. Turning the setting on or off at run time makes
 * or drops the tracker.
 */
#include <svr/agent/TrackOskWindow.h>

#include <svr/agent/AgentTexts.h>

#include <plat/Assertion.h>

namespace svr {

namespace {

[[maybe_unused]] const int gTexts = registerAgentTranslations();

plat::BoolParameter hideOskWindow("HideOSKWindow", plat::LocKey{"svr_param_hide_osk"}, false);
// Onboard's class by default: the one on-screen keyboard Debian ships with windows of its own.
plat::StringParameter oskWindowClass("OSKWindowClass",
                                     "The X window class (the class part of WM_CLASS) of the "
                                     "on-screen keyboard that HideOSKWindow hides: Onboard for "
                                     "Onboard, Florence for Florence",
                                     "Onboard", true);

const rfb::Region emptyRegion;

}  // namespace

TrackOskWindow::TrackOskWindow(Callback* owner, const char* displayName)
    : owner_(owner), displayName_(displayName ? displayName : "") {
  // Only HideOSKWindow is watched, so a new OSKWindowClass takes effect only the next time the
  // tracker is made.
  hideOskWindow.registerCallback(this, true);
  if (hideOskWindow.getValue())
    tw_ = std::make_unique<os::TrackWindows>(this, oskWindowClass.getValue(), displayName_.c_str());
}

TrackOskWindow::~TrackOskWindow() {
  tw_.reset();
  hideOskWindow.registerCallback(this, false);
}

const rfb::Region& TrackOskWindow::region() const {
  return tw_ ? tw_->region() : emptyRegion;
}

// Turning on while already tracking reports nothing; turning off reports the empty region so the
// owner stops hiding.
void TrackOskWindow::parameterChanged(plat::ConfigParameter*, int) {
  if (!hideOskWindow.getValue()) {
    tw_.reset();
    owner_->oskRegionChanged(emptyRegion);
  } else if (!tw_) {
    tw_ = std::make_unique<os::TrackWindows>(this, oskWindowClass.getValue(), displayName_.c_str());
    owner_->oskRegionChanged(tw_->region());
  }
}

void TrackOskWindow::windowsChanged(os::TrackWindows* tw, const rfb::Region& region) {
  PLAT_ASSERT_MSG(tw == tw_.get(), "tw_ == tw.get()");
  owner_->oskRegionChanged(region);
}

}  // namespace svr

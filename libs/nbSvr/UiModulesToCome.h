// The user-interface modules of features that are still to come (elevation); chat, session
// recording and file operations are built. They hold their names and their places in the
// application's module list, so that the list's order holds while they do nothing yet.
#pragma once

#include <sui/SUiModule.h>

namespace screenrecorder {
// Built: <screenrecorder/SUiScreenRecorder.h>.
class SUiModuleNbScreenRecorder;
}  // namespace screenrecorder

namespace nbSvr {
class SUiModuleElevate : public sui::SUiModule {
 public:
  explicit SUiModuleElevate(sui::SUiModuleMgr* app) : SUiModule("Elevate", app) {}

  // The start dialog's test controls: elevation with an account given by hand.
  virtual void elevateTestRequested(const char* user, const char* password) {}
};
}  // namespace nbSvr

// The user-interface modules of features that are still to come (chat, elevation, file
// operations); session recording's is built. They hold their names and their places in the
// application's module list, so that the list's order holds while they do nothing yet.
#pragma once

#include <sui/SUiModule.h>

namespace mui {
class MuElement;
class MuLayout;
}  // namespace mui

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

namespace nbFops {
// Where the file-operations module reports a transfer: its text, or null when none runs.
class SUiModuleFopsCallback {
 public:
  virtual ~SUiModuleFopsCallback() = default;
  virtual void setTransferText(const char* text) = 0;
};

class SUiModuleFops : public sui::SUiModule {
 public:
  explicit SUiModuleFops(sui::SUiModuleMgr* app) : SUiModule("FileOps", app) {}

  void setFopsCallback(SUiModuleFopsCallback* callback) { fopsCallback_ = callback; }
  SUiModuleFopsCallback* fopsCallback() const { return fopsCallback_; }

 private:
  SUiModuleFopsCallback* fopsCallback_ = nullptr;
};
}  // namespace nbFops

// The user-interface modules of features that are still to come (chat, session recording,
// file operations). They hold their names and their places in the
// application's module list, so that the list's order holds while they do nothing yet.
#pragma once

#include <sui/SUiModule.h>

namespace mui {
class MuElement;
class MuLayout;
}  // namespace mui

namespace chat2 {
class SUiModuleChat2 : public sui::SUiModule {
 public:
  explicit SUiModuleChat2(sui::SUiModuleMgr* app) : SUiModule("Chat2", app) {}

  // The connected dialog's chat panel: its history and its entry row go into layout before the
  // element before; the panel shows or hides; after the session the entry is switched off.
  virtual void attachPanel(mui::MuLayout* layout, mui::MuElement* before) {}
  virtual void showPanel(bool shown) {}
  virtual void disableEntry() {}
};
}  // namespace chat2

namespace screenrecorder {
class SUiModuleNbScreenRecorder : public sui::SUiModule {
 public:
  explicit SUiModuleNbScreenRecorder(sui::SUiModuleMgr* app) : SUiModule("ScreenRecorder", app) {}
};
}  // namespace screenrecorder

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

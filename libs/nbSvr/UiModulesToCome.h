// The user-interface modules of features that are still to come (chat, session recording,
// elevation, file operations). They hold their names and their places in the
// application's module list, so that the list's order holds while they do nothing yet.
#pragma once

#include <sui/SUiModule.h>

namespace chat2 {
class SUiModuleChat2 : public sui::SUiModule {
 public:
  explicit SUiModuleChat2(sui::SUiModuleMgr* app) : SUiModule("Chat2", app) {}
};
}  // namespace chat2

namespace screenrecorder {
class SUiModuleNbScreenRecorder : public sui::SUiModule {
 public:
  explicit SUiModuleNbScreenRecorder(sui::SUiModuleMgr* app) : SUiModule("ScreenRecorder", app) {}
};
}  // namespace screenrecorder

namespace nbSvr {
class SUiModuleElevate : public sui::SUiModule {
 public:
  explicit SUiModuleElevate(sui::SUiModuleMgr* app) : SUiModule("Elevate", app) {}
};
}  // namespace nbSvr

namespace nbFops {
class SUiModuleFops : public sui::SUiModule {
 public:
  explicit SUiModuleFops(sui::SUiModuleMgr* app) : SUiModule("FileOps", app) {}
};
}  // namespace nbFops

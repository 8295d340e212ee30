// Three small features of the server's list: one server per user ("SingleInstance": a second
// start hands over to the running one with "fg"), module state kept across a restart
// ("StatePersist"), and the download mark taken off the program file ("WinZoneId").

#pragma once

#include <score/SFeature.h>
#include <score/SModule.h>

#include <smisc/ModuleStateRegistry.h>

#include <io/MsgIpc.h>
#include <os/PersistentStoreFile.h>

namespace nbSvr {

class SFeatureSingleInstance : public score::SFeature {
 public:
  explicit SFeatureSingleInstance(score::SFeatureManager* manager)
      : SFeature("SingleInstance", manager) {}

  // A running instance of this user and mode gets "fg" and this process ends with exit code 0.
  // In user mode a service whose control pipe refuses this user ends the start with
  // "An elevated instance is already running.".
  void argsDone() override;
  score::SModule* newModule(score::SModuleMgr* core) override;

 protected:
  // Where the hand-over ends the process; tests replace it.
  virtual void exitProcess(int code);
};

// Passes "fg" from the control channel on to the user-interface process.
class SModuleSingleInstance : public score::SModule, private io::MsgIpc::Reader {
 public:
  explicit SModuleSingleInstance(score::SModuleMgr* core);
  ~SModuleSingleInstance() override;

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
};

class SFeatureStatePersist : public score::SFeature {
 public:
  explicit SFeatureStatePersist(score::SFeatureManager* manager)
      : SFeature("StatePersist", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

// The core's module-state registry over the application's store ("<app>.d", machine-wide in
// the service). A user-mode start empties the store unless "_resume" is set.
class SModuleStatePersist : public score::SModule {
 public:
  explicit SModuleStatePersist(score::SModuleMgr* core);
  ~SModuleStatePersist() override;

  smisc::ModuleStateRegistry& registry() { return registry_; }
  os::PersistentStoreFile& store() { return store_; }

 private:
  os::PersistentStoreFile store_;
  smisc::ModuleStateRegistry registry_;
};

// Removes the marks a browser leaves on a downloaded file (the extended attributes
// "user.xdg.origin.url" and "user.xdg.referrer.url") from the program file; failures are
// ignored.
class SFeatureWinZoneId : public score::SFeature {
 public:
  explicit SFeatureWinZoneId(score::SFeatureManager* manager);
  static void removeDownloadMark(const char* path);
};

}  // namespace nbSvr

// Server features: each enabled feature makes one module per attached server core and deletes
// it when it goes off or the core goes away. The feature manager of the server process (one
// per process) holds the attached cores and the security registries; the server manager adds
// the start phases and the command line.

#pragma once

#include <feature/Feature.h>

#include <plat/Configuration.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kdauth {
class SAuthFactory;
class SAuthProtoImplFactory;
}  // namespace kdauth
namespace rfbsec {
class SCipherFactory;
class SSecTypeFactory;
}  // namespace rfbsec
namespace svr {
class SAuthFactoryMgr;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace svr

namespace score {

class SFeatureManager;
class SModule;
class SModuleMgr;

class SFeature : public feature::Feature {
 public:
  // manager must be the process's SFeatureManager.
  SFeature(const char* name, SFeatureManager* manager);
  // Its modules must be gone already.
  ~SFeature() override;

  // Syncs every attached core, in attach order.
  void enabledChanged() override;
  virtual void startPhase1() {}
  virtual void startPhase2() {}
  virtual void startPhase3() {}
  // True when the argument at the cursor was taken; a taker of a value leaves the cursor on it.
  virtual bool handleArg(char*** cursor) { return false; }
  virtual void argsDone() {}
  virtual void serverStarted() {}
  virtual void printCommandUsage(FILE* out, bool all) {}
  virtual void printOptionUsage(FILE* out, bool all) {}
  virtual void attachCore(SModuleMgr* core, bool attach);
  // Creates or removes this feature's module of core to match isEnabled.
  virtual void syncCore(SModuleMgr* core);
  // newModule, registered when there is one.
  virtual SModule* createModule(SModuleMgr* core);
  virtual SModule* newModule(SModuleMgr* core) { return nullptr; }

  void addRemoveModule(SModule* module, bool add);
  void removeModule(SModuleMgr* core);
  SModule* findModule(SModuleMgr* core) const;
  SFeatureManager* sManager() const { return sManager_; }

 private:
  SFeatureManager* sManager_;
  std::vector<SModule*> modules_;
};

// A feature that provides security factories while it is enabled.
class SFeatureSecurity : public SFeature {
 public:
  using SFeature::SFeature;
  ~SFeatureSecurity() override;

  void enabledChanged() override;
  // Makes the factories over the manager's registries and appends them.
  virtual void addFactories() = 0;

 protected:
  std::vector<std::unique_ptr<rfbsec::SSecTypeFactory>> secTypeFactories;
  std::vector<std::unique_ptr<rfbsec::SCipherFactory>> cipherFactories;
  std::vector<std::unique_ptr<kdauth::SAuthFactory>> authFactories;

 private:
  void removeFactories();
};

class SFeatureManager : public feature::FeatureManager {
 public:
  // Only one may exist ("!singleton").
  explicit SFeatureManager(int instanceId);
  ~SFeatureManager() override;

  static SFeatureManager* instance;

  void attachCore(SModuleMgr* core, bool attach);
  // Attaches and marks the core, which then detaches itself when it goes.
  void addCore(SModuleMgr* core);
  bool hasUsableSecurity();

  kdauth::SAuthProtoImplFactory* getAuthProtoFactory() const { return authProtoFactory_.get(); }
  svr::SSecTypeFactoryMgr* getSecTypeFactoryMgr() const { return secTypeFactoryMgr_.get(); }
  svr::SCipherFactoryMgr* getCipherFactoryMgr() const { return cipherFactoryMgr_.get(); }
  svr::SAuthFactoryMgr* getAuthFactoryMgr() const { return authFactoryMgr_.get(); }
  const std::vector<SModuleMgr*>& cores() const { return cores_; }
  int instanceId() const { return instanceId_; }

  bool nbProduct = false;

 private:
  int instanceId_;
  std::vector<SModuleMgr*> cores_;
  std::unique_ptr<svr::SSecTypeFactoryMgr> secTypeFactoryMgr_;
  std::unique_ptr<svr::SCipherFactoryMgr> cipherFactoryMgr_;
  std::unique_ptr<svr::SAuthFactoryMgr> authFactoryMgr_;
  std::unique_ptr<kdauth::SAuthProtoImplFactory> authProtoFactory_;
};

class ServerManager : public SFeatureManager {
 public:
  // level: 0 plain, 1 "all", 2 "xml".
  using HelpCallback = void (*)(int level, plat::Configuration* group);

  explicit ServerManager(int instanceId);
  // "Server stopped" once the server had started.
  ~ServerManager() override;

  // startPhase1 of every feature, then startPhase2, then startPhase3.
  void startFeatures();
  // argv without the program name and mode, ending with null. A help switch calls help and
  // ends the process with exit code 1; an argument nobody takes throws "BadCmdLineArg".
  void processCommandLine(char** argv, HelpCallback help);
  void serverStarted();
  bool handleArg(char*** cursor);
  void argsDone();

  // Whether serverStarted ran in this process.
  static bool started();

 protected:
  // Where the help switch ends the process; tests replace it.
  virtual void exitProcess(int code);

 private:
  std::vector<SFeature*> sFeatures() const;
};

}  // namespace score

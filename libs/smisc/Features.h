// The server's small features and their per-core modules: the switch that turns every feature
// on at start, the control channel, clipboard, maximum encryption, protocol version 6, audio,
// reboot, monitor selection and the multi-surface announcement.

#pragma once

#include <score/SFeature.h>
#include <score/SModule.h>

#include <svr/SMonitorSelect.h>
#include <svr/SServerRfb.h>

#include <plat/ConfigParameter.h>
#include <rfb/Extension.h>
#include <rfbext/SElevateExtensions.h>

#include <memory>

namespace kdauth {
class Permissions;
}

namespace smisc {

// Registered first: its first start phase switches every feature on.
class FeatureEnabler : public score::SFeature {
 public:
  explicit FeatureEnabler(score::SFeatureManager* manager) : SFeature("Enabler", manager) {}
  void startPhase1() override;
};

class SFeatureCtrlCommsListen : public score::SFeature {
 public:
  explicit SFeatureCtrlCommsListen(score::SFeatureManager* manager)
      : SFeature("CtrlCommsListen", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

class SFeatureClipboard : public score::SFeature {
 public:
  explicit SFeatureClipboard(score::SFeatureManager* manager) : SFeature("Clipboard", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

// Security types and cipher suites above 128 bits only while enabled.
class FeatureMaxEncryption : public score::SFeature {
 public:
  explicit FeatureMaxEncryption(score::SFeatureManager* manager)
      : SFeature("MaxEncryption", manager) {}
  void enabledChanged() override;
};

// Protocol version 6 while enabled: the switch registers the version's protocol or takes it out
// of the table.
class SFeatureRfb6 : public score::SFeature {
 public:
  explicit SFeatureRfb6(score::SFeatureManager* manager) : SFeature("Rfb6", manager) {}
  void enabledChanged() override;
};

// On only while "AudioEnable" is true as well.
class SFeatureAudio : public score::SFeature, private plat::ParameterChangedCallback {
 public:
  explicit SFeatureAudio(score::SFeatureManager* manager);
  bool isEnabled() override;
  score::SModule* newModule(score::SModuleMgr* core) override;

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  plat::ConfigParameter::CallbackHolder watch_;
};

// The audio source of the server lives as long as this module; the source itself comes with the
// media library, so there is none to set yet.
class SModuleAudio : public score::SModule {
 public:
  using SModule::SModule;
};

class SFeatureReboot : public score::SFeature {
 public:
  explicit SFeatureReboot(score::SFeatureManager* manager) : SFeature("Reboot", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

// Offers "Reboot" to viewers that may control the desktop (or to every viewer in this product)
// and restarts the machine on request in service mode.
class SModuleReboot : public score::SModule,
                      public svr::ConnNotifier::Callback,
                      public rfbext::SRebootExtension::Callback {
 public:
  explicit SModuleReboot(score::SModuleMgr* core);
  ~SModuleReboot() override;

  void connectionStateChanged(svr::SConn* conn, int stage) override;
  void connectionRemoved(svr::SConn* conn, int lastStage) override {}
  void rebootRequested(rfb::Connection* conn) override;

  rfbext::SRebootExtension& extension() { return extension_; }

 private:
  rfbext::SRebootExtension extension_;
};

class FeatureMonitorSelect : public score::SFeature {
 public:
  explicit FeatureMonitorSelect(score::SFeatureManager* manager)
      : SFeature("MonitorSelect", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

// The viewers' choice of the monitor shown, over the desktop agent's channel; a viewer may
// choose when it may control the desktop. A core without an agent has no selection.
class SModuleMonitorSelect : public score::SModule, private svr::SMonitorSelectMgr::PermsChecker {
 public:
  explicit SModuleMonitorSelect(score::SModuleMgr* core);
  ~SModuleMonitorSelect() override;
  static bool mayChangeMonitor(const kdauth::Permissions& permissions);

  svr::SMonitorSelect* selection() { return selection_.get(); }

 private:
  bool isAllowed(const kdauth::Permissions& permissions) override {
    return mayChangeMonitor(permissions);
  }

  std::unique_ptr<svr::SMonitorSelect> selection_;
};

// Announces the extension "MultiSurface" and nothing more.
class MultiSurfaceExtension : public rfb::SExtension {
 public:
  const char* name() override { return "MultiSurface"; }
};

class FeatureMultiSurface : public score::SFeature {
 public:
  explicit FeatureMultiSurface(score::SFeatureManager* manager)
      : SFeature("MultiSurface", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override;
};

class SModuleMultiSurface : public score::SModule {
 public:
  explicit SModuleMultiSurface(score::SModuleMgr* core);
  ~SModuleMultiSurface() override;

 private:
  MultiSurfaceExtension extension_;
};

}  // namespace smisc

// Dialog controls bound to configuration parameters. A manager (SyncMgr) holds one binding
// (Sync) per control: loading puts the parameters' values into the controls and locks each
// control whose parameter is set at a higher priority than the manager's (a policy, say);
// saving writes one changed control back into its parameters at the manager's priority.
//
// One control may drive several parameters: a check box is then indeterminate, and a choice
// shows nothing, while they disagree.
//
// User-interface thread only.
#pragma once

#include <plat/String.h>

#include <map>
#include <optional>
#include <vector>

namespace mui {
class MuCheck;
class MuChoice;
class MuContainer;
class MuEdit;
class MuElement;
class MuLayout;
class MuSlider;
}  // namespace mui

namespace plat {
class Configuration;
}

namespace muimisc {

class Sync;

class SyncMgr {
 public:
  SyncMgr(plat::Configuration* config, int priority) : config(config), priority(priority) {}
  // Detaches the bindings; their owners delete them.
  virtual ~SyncMgr();
  SyncMgr(const SyncMgr&) = delete;
  SyncMgr& operator=(const SyncMgr&) = delete;

  virtual void setConfig(plat::Configuration* group) { config = group; }
  // Every binding but that of except (the control the user just changed) loads, and its
  // control is locked or unlocked.
  virtual void load(mui::MuElement* except);
  // The binding of that control writes its value; false when it has none or a write failed.
  virtual bool save(mui::MuElement* control);
  // Any binding is locked.
  virtual bool isLocked();

  // The parameter's value at the highest priority below the manager's: what it falls back to
  // without this dialog's value.
  std::optional<plat::String> valueBelow(const char* parameter) const;
  Sync* find(mui::MuElement* control) const;
  // The container new controls go into; null here.
  virtual mui::MuContainer* controlContainer() { return nullptr; }

  plat::Configuration* config;
  const int priority;

 private:
  friend class Sync;
  std::map<mui::MuElement*, Sync*> syncs_;
};

class Sync {
 public:
  // Registers with the manager when both manager and control are given, replacing an earlier
  // binding of the control; parameter (when given) is the first bound parameter.
  Sync(SyncMgr* manager, mui::MuElement* control, const char* parameter);
  virtual ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  virtual void addParameter(const char* name) { parameters_.emplace_back(name); }
  // A bound name the configuration does not know throws "Parameter %s not found".
  virtual void load() = 0;
  virtual bool save() = 0;
  // Any bound parameter is set above the manager's priority.
  virtual bool isLocked();
  virtual mui::MuElement* control() { return control_; }
  // The manager goes away.
  virtual void detach() { manager_ = nullptr; }

  SyncMgr* manager() const { return manager_; }
  const std::vector<plat::String>& parameters() const { return parameters_; }

 protected:
  // The manager's section layout when parent is null.
  static mui::MuContainer* containerFor(SyncMgr* manager, mui::MuContainer* parent);

  SyncMgr* manager_;
  mui::MuElement* control_;
  std::vector<plat::String> parameters_;
};

// A check box over parameters whose text is one of two values ("1" and "0" unless set).
class SyncCheck : public Sync {
 public:
  // Makes the check box (id: the parameter's name) in parent, or in the manager's section.
  SyncCheck(SyncMgr* manager, const char* parameter, const char* label, const char* tooltip,
            mui::MuContainer* parent);
  SyncCheck(SyncMgr* manager, mui::MuCheck* control, const char* parameter);

  void setValues(const char* on, const char* off);
  void load() override;
  // The on text when ticked, else (also indeterminate) the off text, into every parameter.
  bool save() override;

  mui::MuCheck* check() const;

 private:
  plat::String on_{"1"}, off_{"0"};
};

// The same with the first parameter's description as the tooltip.
class SyncCheckParamTip : public SyncCheck {
 public:
  SyncCheckParamTip(SyncMgr* manager, const char* parameter, const char* label,
                    mui::MuContainer* parent);
};

// A choice list over integer parameters: an item's value is the parameter's value.
class SyncChoice : public Sync {
 public:
  SyncChoice(SyncMgr* manager, const char* parameter, const char* label, const char* tooltip,
             mui::MuContainer* parent);

  void load() override;
  bool save() override;

  mui::MuChoice* choice() const;
};

// A password field over byte-string parameters holding obfuscated passwords
// (crypto/ObfPasswd.h). Declare such parameters secret: the obfuscation is an encoding only.
class SyncPasswd : public Sync {
 public:
  SyncPasswd(SyncMgr* manager, mui::MuEdit* control, const char* parameter);

  // An undecodable value shows an empty field.
  void load() override;
  bool save() override;
};

// A slider over integer parameters, in units of divisor (seconds over milliseconds, say).
class SyncNumber : public Sync {
 public:
  SyncNumber(SyncMgr* manager, mui::MuSlider* control, const char* parameter, int divisor);

  // The parameters' common value (0 when they differ) over the divisor, within the range.
  void load() override;
  bool save() override;

 private:
  const int divisor_;
};

}  // namespace muimisc

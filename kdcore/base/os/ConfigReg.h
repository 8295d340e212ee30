// Configuration parameters from the registry: every value of a key sets the parameter (or
// alias) of the same name from its text, at the priority the key stands for.
//
//   priority 5                     Software\<company>\common, machine root only
//   priority below 30              Software\<company>\<application>
//   priority 30 and above (policy) Software\Policies\<company>\<application>

#pragma once

#include <os/RegMonitor.h>

namespace plat {
class Configuration;
}

namespace os {

class RegKey;

class ConfigReg : public RegMonitor::Callback {
 public:
  // The owner of a watched source: told which priority changed, and of errors.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void configChanged(int priority) = 0;
    virtual void configError(const char* text) = 0;
  };

  // group null: the global group.
  ConfigReg(plat::Configuration* group, int priority, Listener* listener = nullptr);

  // Reads the key for priority below root (an open predefined root) into group; app null is
  // the process's application name. A missing key reads nothing; other failures throw.
  static void readKey(int priority, plat::Configuration* group, const RegKey& root,
                      const char* app = nullptr);

  bool valueSet(const char* name, const char* text) override;
  void valueRemoved(const char* name) override;
  void scanDone() override;
  void monitorError(const char* text) override;

 private:
  plat::Configuration* config_;
  Listener* listener_;
  int priority_;
  bool changed_ = false;
};

}  // namespace os

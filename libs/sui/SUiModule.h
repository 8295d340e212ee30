// The user-interface process's modules and the application as they see it.
//
// Each server feature with a face on the desktop has a module here, named after its feature.
// The application (SUiModuleMgr) keeps its modules in the order they were made, without owning
// them, and the feature list that the server last reported; it passes the server's broadcasts to
// every module in that order. A module joins the list when constructed and leaves it when
// destroyed, so a broadcast never reaches a destroyed one, even one that a module deletes while
// the broadcast runs.
//
// User-interface thread only.
#pragma once

#include <plat/NonCopyable.h>

#include <list>
#include <map>
#include <string>

namespace io {
class MsgIpc;
}

namespace sui {

class SUiModuleMgr;
class ServerComms;

// A feature as the server reports it: its effective state, and its own switch before conditions
// such as parameters apply.
struct FeatureFlags {
  bool enabled = false;
  bool switchedOn = false;
  bool operator==(const FeatureFlags&) const = default;
};
// By name, ordered byte-wise.
using FeatureMap = std::map<std::string, FeatureFlags>;

class SUiModule : public plat::NonCopyable {
 public:
  // Appends the module to the application's list.
  SUiModule(const char* name, SUiModuleMgr* app);
  virtual ~SUiModule();

  // After every update of the feature list.
  virtual void notify7() {}
  // The server's desktop started or stopped.
  virtual void desktopStarted(bool started) {}

  const char* name() const { return name_.c_str(); }

  SUiModuleMgr* const app;

 private:
  std::string name_;
};

class SUiModuleMgr {
 public:
  SUiModuleMgr() = default;
  virtual ~SUiModuleMgr() = default;
  SUiModuleMgr(const SUiModuleMgr&) = delete;
  SUiModuleMgr& operator=(const SUiModuleMgr&) = delete;

  // The channel to the server: modules send on it and register their readers there.
  virtual io::MsgIpc* serverChannel() = 0;
  virtual ServerComms* serverComms() = 0;

  // False for a feature the server has not reported (also before its first report).
  bool isFeatureEnabled(const char* name) const;
  void broadcastDesktopStarted(bool started);
  // Replaces the whole feature list, then tells every module.
  void updateFeatures(const FeatureMap& features);
  // The first module of that name, in list order; null when none.
  SUiModule* findModule(const char* name) const;

  const std::list<SUiModule*>& modules() const { return modules_; }
  const FeatureMap& features() const { return features_; }

 private:
  friend class SUiModule;
  template <typename Fn>
  void forEachModule(Fn fn);

  std::list<SUiModule*> modules_;
  FeatureMap features_;
};

}  // namespace sui

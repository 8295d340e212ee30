// Named module state that survives a restart of the server process (such as the hand-over to
// the elevated service): objects register under a name with their core's registry, which saves
// and loads them through a key-to-blob store. A core without a registry gets the default one,
// which has no store and so saves and loads nothing.

#pragma once

#include <os/PersistentStore.h>
#include <plat/String.h>
#include <rdr/Serializable.h>

#include <map>
#include <vector>

namespace score {
class SModuleMgr;
}

namespace smisc {

class ModuleStateRegistry {
 public:
  // store may be null: nothing is saved or loaded.
  explicit ModuleStateRegistry(os::PersistentStore* store = nullptr) : store_(store) {}
  ModuleStateRegistry(const ModuleStateRegistry&) = delete;
  ModuleStateRegistry& operator=(const ModuleStateRegistry&) = delete;

  static ModuleStateRegistry& forCore(score::SModuleMgr* core);
  // Null: forCore answers the default registry again.
  static void setForCore(score::SModuleMgr* core, ModuleStateRegistry* registry);

  // A name registers (the first name of an object stays); null removes the registration.
  void registerState(rdr::Serializable* object, const char* name);
  void restoreState(rdr::Serializable* object);
  void restoreAll();
  void saveState(rdr::Serializable* object);
  void saveAll();
  void names(std::vector<plat::String>& out) const;

  void setStore(os::PersistentStore* store) { store_ = store; }
  os::PersistentStore* store() const { return store_; }
  size_t size() const { return registrations_.size(); }

 private:
  void load(rdr::Serializable* object, const char* name);
  void store(rdr::Serializable* object, const char* name);

  std::map<rdr::Serializable*, plat::String> registrations_;
  os::PersistentStore* store_;
  bool isDefault_ = false;
};

}  // namespace smisc

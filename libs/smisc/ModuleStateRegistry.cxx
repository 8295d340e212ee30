#include <smisc/ModuleStateRegistry.h>

#include <plat/MBuf.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace smisc {

namespace {

constexpr int kStateBufferSize = 4096;

std::map<score::SModuleMgr*, ModuleStateRegistry*>& registries() {
  static std::map<score::SModuleMgr*, ModuleStateRegistry*> all;
  return all;
}

}  // namespace

ModuleStateRegistry& ModuleStateRegistry::forCore(score::SModuleMgr* core) {
  auto it = registries().find(core);
  if (it != registries().end()) return *it->second;
  // Without a store, and it keeps no registrations (which would outlive their objects): every
  // operation on it does nothing.
  static ModuleStateRegistry none;
  none.isDefault_ = true;
  return none;
}

void ModuleStateRegistry::setForCore(score::SModuleMgr* core, ModuleStateRegistry* registry) {
  if (registry)
    registries()[core] = registry;
  else
    registries().erase(core);
}

void ModuleStateRegistry::registerState(rdr::Serializable* object, const char* name) {
  if (!name) {
    registrations_.erase(object);
    return;
  }
  if (isDefault_) return;
  registrations_.try_emplace(object, name);
}

void ModuleStateRegistry::restoreState(rdr::Serializable* object) {
  auto it = registrations_.find(object);
  if (it != registrations_.end()) load(object, it->second.c_str());
}

void ModuleStateRegistry::restoreAll() {
  for (auto& [object, name] : registrations_)
    load(object, name.c_str());
}

void ModuleStateRegistry::saveState(rdr::Serializable* object) {
  auto it = registrations_.find(object);
  if (it != registrations_.end()) store(object, it->second.c_str());
}

void ModuleStateRegistry::saveAll() {
  for (auto& [object, name] : registrations_)
    store(object, name.c_str());
}

void ModuleStateRegistry::names(std::vector<plat::String>& out) const {
  for (const auto& [object, name] : registrations_)
    out.push_back(name);
}

void ModuleStateRegistry::load(rdr::Serializable* object, const char* name) {
  if (!store_) return;
  // Wiped also when the object's read throws.
  plat::SecretBytes blob;
  if (!store_->load(name, blob)) return;
  rdr::MemInStream in(blob.buf, blob.size);
  object->serializeIn(in);
}

void ModuleStateRegistry::store(rdr::Serializable* object, const char* name) {
  if (!store_) return;
  // States may hold secrets (a session's server secret): room enough that a state is written
  // without moving, and wiped once saved.
  rdr::MemOutStream out(kStateBufferSize);
  struct Wipe {
    rdr::MemOutStream& out;
    ~Wipe() { plat::secureZero(const_cast<uint8_t*>(out.data()), out.length()); }
  } wipe{out};
  object->serializeOut(out);
  store_->save(name, out.data(), out.length());
}

}  // namespace smisc

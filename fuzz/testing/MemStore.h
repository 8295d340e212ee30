// A persistent store in memory, for the fuzz targets that read what a store gives back.

#pragma once

#include <os/PersistentStore.h>

#include <map>
#include <string>

namespace fuzz {

class MemStore : public os::PersistentStore {
 public:
  bool load(const char* key, plat::SecretBytes& out) override {
    auto i = blobs.find(key);
    if (i == blobs.end()) return false;
    out.assign(static_cast<int>(i->second.size()),
               reinterpret_cast<const unsigned char*>(i->second.data()));
    return true;
  }
  void save(const char* key, const void* data, int len) override {
    blobs[key].assign(static_cast<const char*>(data), len);
  }
  void remove(const char* key) override {
    if (key && *key)
      blobs.erase(key);
    else
      blobs.clear();
  }

  std::map<std::string, std::string> blobs;
};

}  // namespace fuzz

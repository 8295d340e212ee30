#include <os/PersistentStoreFile.h>

namespace os {

plat::String PersistentStoreFile::storeDir(const char*, int, const char*) {
  return plat::String();
}

}  // namespace os

// The file-backed persistent store. For now only the location of its folder, which the
// test-features switch searches; the store itself is still to come.

#pragma once

#include <plat/String.h>

namespace os {

class PersistentStoreFile {
 public:
  // The store's folder in the application-data area of the scope: "<folder>/<name>.d". Null
  // until the application-data folders exist; callers skip a null folder.
  static plat::String storeDir(const char* appName, int scope, const char* user);
};

}  // namespace os

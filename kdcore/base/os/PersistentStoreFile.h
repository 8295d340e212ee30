// The file-backed persistent store. For now only the location of its folder, which the
// test-features switch searches; the store itself is still to come.

#pragma once

#include <plat/String.h>

namespace os {

class PersistentStoreFile {
 public:
  // The store's folder in the application-data area of the scope: "<folder>/<name>.d", with
  // <folder> the user's data folder for scope 0 and the service's for scope 1 (the user's in a
  // process that is not an administrator), made when missing; the application's own name when
  // appName is null. Null when there is no such folder; callers skip a null folder.
  static plat::String storeDir(const char* appName, int scope, const char* user);
};

}  // namespace os

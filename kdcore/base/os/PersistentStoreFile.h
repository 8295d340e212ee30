// The file-backed persistent store: one file per key in a folder of the application-data area,
// "<data folder>/<company>[-Service]/<app>.d". Every file is reached through descriptors from
// the store's folder down (openat, no links followed), so neither a key nor a link planted in
// the folder can reach a file outside it. Saving writes "<name>.tmp", syncs it and renames it
// over the file, so an interrupted save leaves the previous blob. Not locked: one thread uses
// it (the main thread for the process-wide store).

#pragma once

#include <os/PersistentStore.h>

#include <plat/String.h>

namespace os {

class PersistentStoreFile : public PersistentStore {
 public:
  explicit PersistentStoreFile(const char* folder);
  // The folder of storeDir; plat::Exception "AppDataDir failed to find suitable directory".
  PersistentStoreFile(int scope, const char* appName);

  // Exceptions other than a missing file's are read failures too: false.
  bool load(const char* key, plat::SecretBytes& out) override;
  // plat::Exception "Invalid persistent store key" for a bad key; SystemException of the
  // failing step otherwise (the temporary file is removed, the old blob stays).
  void save(const char* key, const void* data, int len) override;
  void remove(const char* key) override;

  const char* dir() const { return dir_.c_str(); }

  // The store's folder in the application-data area of the scope: "<folder>/<name>.d", with
  // <folder> the user's data folder for scope 0 and the service's for scope 1 (the user's in a
  // process that is not an administrator), made when missing; the application's own name when
  // appName is null, company's folder (the application's company when null). Null when there
  // is no such folder; callers skip a null folder.
  static plat::String storeDir(const char* appName, int scope, const char* company);

 private:
  plat::String dir_;
};

}  // namespace os

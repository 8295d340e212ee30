// The file-backed persistent store: one file per key in a folder of the application-data area,
// "<data folder>/<company>[-Service]/<app>.d". Every file is reached through descriptors from
// the store's folder down (openat, no links followed), so neither a key nor a link planted in
// the folder can reach a file outside it. Saving writes "<name>.tmp", syncs it and renames it
// over the file, so an interrupted save leaves the previous blob; only regular files are
// replaced or removed. A folder that another account owns or others may change is not used:
// what is in it may not be this user's. Not locked: one thread uses it (the main thread for
// the process-wide store).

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
  // A null or empty key empties the store: its regular files and the folders they leave empty
  // go, and the folder with them; anything else stays, in a folder private to the user again.
  // plat::Exception for a folder of another account, which stays as it is.
  void remove(const char* key) override;

  const char* dir() const { return dir_.c_str(); }
  // Throws plat::Exception when the folder exists and is not the user's own or others may
  // change it: then nothing in it is read or written.
  void checkFolder() const;

  // The store's folder in the application-data area of the scope: "<folder>/<name>.d", with
  // <folder> the user's data folder for scope 0 and the service's for scope 1 (the user's in a
  // process that is not an administrator), made when missing; the application's own name when
  // appName is null, company's folder (the application's company when null). Null when there
  // is no such folder; callers skip a null folder.
  static plat::String storeDir(const char* appName, int scope, const char* company);

 private:
  void clear();

  plat::String dir_;
};

}  // namespace os

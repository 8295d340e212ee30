/*
 * Works out where the file store keeps its blobs: storeDir joins the application-data folder with
 * "<app>.d", and the scope constructor uses that path and throws when it comes back null.
 */
#include <os/PersistentStoreFile.h>

#include <os/AppInfo.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/SystemInfo.h>

namespace os {

plat::String PersistentStoreFile::storeDir(const char* appName, int scope, const char* company) {
  try {
    plat::String base = plat::getAppDataDir(scope + 1, company, true, true);
    return plat::strFormat("%s/%s.d", base.c_str(), appName ? appName : AppInfo::app());
  } catch (const plat::Exception&) {
    // Any failure in the folder lookup becomes a null string rather than an exception.
    return plat::String();
  }
}

PersistentStoreFile::PersistentStoreFile(const char* folder) : dir_(folder) {}

PersistentStoreFile::PersistentStoreFile(int scope, const char* appName)
    : dir_(storeDir(appName, scope, nullptr)) {
  if (dir_.isNull()) throw plat::Exception("AppDataDir failed to find suitable directory");
}

}  // namespace os

#include <os/PersistentStoreFile.h>

#include <os/AppInfo.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/SystemInfo.h>

namespace os {

plat::String PersistentStoreFile::storeDir(const char* appName, int scope, const char*) {
  try {
    plat::String base = plat::getAppDataDir(scope + 1, nullptr, true, true);
    return plat::strFormat("%s/%s.d", base.c_str(), appName ? appName : AppInfo::app());
  } catch (const plat::Exception&) {
    return plat::String();
  }
}

}  // namespace os

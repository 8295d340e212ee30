/*
 * Lists the data folders in search order, all derived from the program's folder. normalisePath
 * resolves the ../ part, and an unset path component is a fatal assertion.
 */
#include <os/DataFileDirs.h>

#include <os/AppInfo.h>
#include <os/ExePath.h>
#include <plat/DString.h>
#include <plat/File.h>
#include <plat/path.h>

namespace os {

std::vector<plat::String> getDataFileDirs() {
  plat::String exeDir = getModuleDir();
  const char* comp = AppInfo::pathComp();
  std::vector<plat::String> dirs;
  dirs.push_back(exeDir);
  dirs.push_back(plat::joinPath(exeDir.c_str(), comp));
  dirs.push_back(
      plat::normalisePath(plat::DString("%s/../share/%s", exeDir.c_str(), comp).c_str()));
  return dirs;
}

}  // namespace os

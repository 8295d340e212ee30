#include <plat/SystemInfo.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/path.h>

#include <os/AppInfo.h>
#include <os/KnownFolder.h>
#include <os/Sid.h>

#include <cstring>

namespace plat {

char* osArchitectureName(const char* machine, int processBits, char (&buf)[32]) {
  struct Row {
    const char* machine;
    const char* name;
    bool is64;
  };
  static constexpr Row kRows[] = {
      {"x86_64", "x64", true},  {"amd64", "x64", true}, {"aarch64", "arm64", true},
      {"arm64", "arm64", true}, {"i386", "x86", false}, {"i486", "x86", false},
      {"i586", "x86", false},   {"i686", "x86", false}, {"x86", "x86", false},
  };
  const char* name = machine && *machine ? machine : "x86";
  for (const Row& row : kRows) {
    if (std::strcmp(row.machine, name) != 0) continue;
    name = row.is64 && processBits == 32 ? "WOW64" : row.name;
    break;
  }
  buf[0] = '\0';
  strAppend(buf, sizeof buf, name);
  return buf;
}

String absolutePath(const char* path) {
  if (isAbsolutePath(path)) return normalisePath(path);
  String cwd = getCurrentDir();
  return normalisePath(joinPath(cwd.c_str(), path).c_str());
}

String getAppDataDir(int scope, const char* name, bool create, bool adjust) {
  if (adjust && scope == 2 && !os::isProcessAdmin()) scope = 1;
  static constexpr os::KnownFolder kFolders[] = {
      os::KnownFolder::RoamingAppData, os::KnownFolder::LocalAppData, os::KnownFolder::ProgramData};
  if (scope < 0 || scope > 2) throw Exception("AppDataDir failed to find suitable directory");
  String base;
  try {
    base = os::getKnownFolderPath(kFolders[scope], os::kKnownFolderCreate);
  } catch (const Exception&) {
    try {
      if (scope != 2) base = os::getProfileDir();
    } catch (const Exception&) {
    }
  }
  if (base.empty()) throw Exception("AppDataDir failed to find suitable directory");
  String path = strFormat("%s/%s%s", base.c_str(), name ? name : os::AppInfo::company(),
                          scope == 2 ? "-Service" : "");
  if (create) ensureAppDataDir(scope, path.c_str());
  return path;
}

void ensureAppDataDir(int scope, const char* path) {
  if (scope == 2 && os::isProcessAdmin())
    mkDirSecure(path);
  else
    mkDir(path);
}

}  // namespace plat

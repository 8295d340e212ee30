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

String describeWindowsVersion(const WindowsVersion& v) {
  using W = WindowsVersion;
  const bool workstation = v.productType == W::kWorkstation;
  const auto has = [&v](unsigned bit) { return (v.suiteMask & bit) != 0; };
  bool servicePackDone = false;

  DString s("Microsoft ");
  if (v.major == 10 && v.minor == 0) {
    if (workstation)
      s.appendFmt("Windows %s", v.build >= 22000 ? "11" : "10");
    else
      s.append("Windows Server");
    const String& version = v.displayVersion.isNull() ? v.releaseId : v.displayVersion;
    if (!version.isNull()) s.appendFmt(", version %s", version.c_str());
  } else if (v.major == 6 && v.minor >= 0 && v.minor <= 3) {
    static const char* const kServers[] = {"Windows Server 2008", "Windows Server 2008 R2",
                                           "Windows Server 2012", "Windows Server 2012 R2"};
    static const char* const kWorkstations[] = {"Windows Vista", "Windows 7", "Windows 8",
                                                "Windows 8.1"};
    s.append(workstation ? kWorkstations[v.minor] : kServers[v.minor]);
  } else if (v.major == 5 && v.minor == 2) {
    if (v.serverR2)
      s.append("Windows Server 2003 R2");
    else if (has(W::kStorageServer))
      s.append("Windows Storage Server 2003");
    else if (has(W::kHomeServer))
      s.append("Windows Home Server");
    else if (workstation && v.nativeArchitecture == W::kArchAmd64)
      s.append("Windows XP Professional x64 Edition");
    else
      s.append("Windows Server 2003");
    if (v.servicePackMajor) s.appendFmt(" SP%d", v.servicePackMajor);
    servicePackDone = true;
    const char* edition = nullptr;
    if (workstation) {
    } else if (v.nativeArchitecture == W::kArchItanium) {
      if (has(W::kDataCenter))
        edition = "Datacenter Edition for Itanium-based Systems";
      else if (has(W::kEnterprise))
        edition = "Enterprise Edition for Itanium-based Systems";
    } else if (v.nativeArchitecture == W::kArchAmd64) {
      edition = has(W::kDataCenter)   ? "Datacenter x64 Edition"
                : has(W::kEnterprise) ? "Enterprise x64 Edition"
                                      : "Standard x64 Edition";
    } else {
      edition = has(W::kComputeServer) ? "Compute Cluster Edition"
                : has(W::kDataCenter)  ? "Datacenter Edition"
                : has(W::kEnterprise)  ? "Enterprise Edition"
                : has(W::kBlade)       ? "Web Edition"
                                       : "Standard Edition";
    }
    if (edition) s.appendFmt(", %s", edition);
  } else if (v.major == 5 && v.minor == 1) {
    s.append("Windows XP ");
    s.append(has(W::kPersonal) ? "Home Edition" : "Professional");
  } else if (v.major == 5 && v.minor == 0) {
    s.append("Windows 2000 ");
    s.append(workstation           ? "Professional"
             : has(W::kDataCenter) ? "Datacenter Server"
             : has(W::kEnterprise) ? "Advanced Server"
                                   : "Server");
  } else if (v.major == 4) {
    s.appendFmt("Windows NT %d.%d", 4, v.minor);
    if (v.servicePackMajor == 6 && v.ntHotfixQ246009) {
      s.append(" SP6a");
      servicePackDone = true;
    }
  } else {
    s.appendFmt("Windows%s NT %d.%d", v.productType == W::kServer ? " Server" : "", v.major,
                v.minor);
  }
  if (!servicePackDone && v.servicePackMajor) s.appendFmt(" SP%d", v.servicePackMajor);
  return s.takeString();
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

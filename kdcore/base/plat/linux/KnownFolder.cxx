/*
 * Finds per-user and system folders the XDG way. The configuration and data folders come from
 * XDG_CONFIG_HOME and XDG_DATA_HOME when these hold absolute paths, and otherwise from .config or
 * .local/share under the home folder. The home folder is HOME when it is an existing absolute
 * folder, else the effective user's password-database entry. Failures, including optional
 * creation, surface as SystemException.
 */
#include <plat/KnownFolder.h>

#include <plat/Exception.h>
#include <plat/File.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace plat {

namespace {

// An XDG variable counts only when it holds an absolute path.
const char* xdgVariable(const char* name) {
  const char* value = getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

String homeFromPasswd() {
  std::vector<char> buf(1024);
  passwd pw;
  passwd* found = nullptr;
  // Doubles the buffer while getpwuid_r reports ERANGE, stopping at 1 MiB.
  while (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found && found->pw_dir && found->pw_dir[0] == '/' ? String(found->pw_dir) : String();
}

}  // namespace

String getProfileDir() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/' && dirExists(home)) return String(home);
  String fromPasswd = homeFromPasswd();
  if (!fromPasswd.isNull() && dirExists(fromPasswd.c_str())) return fromPasswd;
  throw Exception("Cannot find user profile known folder");
}

String getKnownFolderPath(KnownFolder folder, int flags) {
  String path;
  try {
    switch (folder) {
      case KnownFolder::RoamingAppData:
        if (const char* xdg = xdgVariable("XDG_CONFIG_HOME"))
          path = xdg;
        else
          path = joinPath(getProfileDir().c_str(), ".config");
        break;
      case KnownFolder::LocalAppData:
        if (const char* xdg = xdgVariable("XDG_DATA_HOME"))
          path = xdg;
        else
          path = joinPath(getProfileDir().c_str(), ".local/share");
        break;
      case KnownFolder::ProgramData:
        path = "/var/lib";
        break;
      case KnownFolder::Profile:
        path = getProfileDir();
        break;
    }
    // Creation, when asked for, includes every missing parent.
    if (flags & kKnownFolderCreate) mkDirs(path.c_str());
  } catch (const SystemException& e) {
    throw SystemException("SHGetKnownFolderPath", e.errorCode);
  } catch (const Exception&) {
    // Failures without an error code, such as a missing home folder, are reported as ENOENT.
    throw SystemException("SHGetKnownFolderPath", ENOENT);
  }
  return path;
}

}  // namespace plat

#include <os/KnownFolder.h>

#include <plat/Exception.h>
#include <plat/File.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace os {

namespace {

// An XDG variable counts only when it holds an absolute path.
const char* xdgVariable(const char* name) {
  const char* value = getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

plat::String homeFromPasswd() {
  std::vector<char> buf(1024);
  passwd pw;
  passwd* found = nullptr;
  while (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  return found && found->pw_dir && found->pw_dir[0] == '/' ? plat::String(found->pw_dir)
                                                           : plat::String();
}

}  // namespace

plat::String getProfileDir() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/' && plat::dirExists(home)) return plat::String(home);
  plat::String fromPasswd = homeFromPasswd();
  if (!fromPasswd.isNull() && plat::dirExists(fromPasswd.c_str())) return fromPasswd;
  throw plat::Exception("Cannot find user profile known folder");
}

plat::String getKnownFolderPath(KnownFolder folder, int flags) {
  plat::String path;
  try {
    switch (folder) {
      case KnownFolder::RoamingAppData:
        if (const char* xdg = xdgVariable("XDG_CONFIG_HOME"))
          path = xdg;
        else
          path = plat::joinPath(getProfileDir().c_str(), ".config");
        break;
      case KnownFolder::LocalAppData:
        if (const char* xdg = xdgVariable("XDG_DATA_HOME"))
          path = xdg;
        else
          path = plat::joinPath(getProfileDir().c_str(), ".local/share");
        break;
      case KnownFolder::ProgramData:
        path = "/var/lib";
        break;
      case KnownFolder::Profile:
        path = getProfileDir();
        break;
    }
    if (flags & kKnownFolderCreate) plat::mkDirs(path.c_str());
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("SHGetKnownFolderPath", e.errorCode);
  } catch (const plat::Exception&) {
    throw plat::SystemException("SHGetKnownFolderPath", ENOENT);
  }
  return path;
}

}  // namespace os

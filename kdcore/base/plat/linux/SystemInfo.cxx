// The machine from uname(2) and the system from os-release, through os::OSVersion.

#include <plat/SystemInfo.h>

#include <plat/DString.h>
#include <plat/Exception.h>

#include <os/OSVersion.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace plat {

char* getOsArchitecture(char (&buf)[32]) {
  utsname u;
  const char* machine = uname(&u) == 0 ? u.machine : nullptr;
  return osArchitectureName(machine, int(sizeof(void*) * 8), buf);
}

String getOsDescription() {
  const os::OSVersion& v = os::OSVersion::current();
  DString s(v.osName.empty() ? "Linux" : v.osName.c_str());
  if (!v.release.empty()) s.appendFmt(", kernel %s", v.release.c_str());
  return s.takeString();
}

int setEnv(const char* name, const char* value) {
  int result = value && *value ? setenv(name, value, 1) : unsetenv(name);
  return result == 0 ? 0 : errno;
}

void unsetEnv(const char* name) {
  unsetenv(name);
}

String getCurrentDir() {
  std::vector<char> buf(256);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() >= (1u << 20))
      throw SystemException("GetCurrentDirectory", errno);
    buf.resize(buf.size() * 2);
  }
  return String(buf.data());
}

}  // namespace plat

// The facts of the running system: uname(2), os-release and the host name.

#include <plat/SystemInfo.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/StdioFile.h>
#include <plat/utf8.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace plat {

namespace {

// os-release is a small text file; anything beyond this is not one.
constexpr size_t kMaxOsRelease = 64 * 1024;

String readOsRelease() {
  // The first file that opens wins, even if it is empty.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    StdioFile file(path, StdioFile::Read, StdioFile::Quiet);
    if (!file.isOpen()) continue;
    std::string text(kMaxOsRelease, '\0');
    // A single read of at most kMaxOsRelease bytes; a longer file is cut at 64 KiB.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return String(text.c_str());
  }
  return String();
}

}  // namespace

const KernelInfo& kernelInfo() {
  // Built once on first use and never deleted. If uname fails, the fields stay empty.
  static const KernelInfo* info = [] {
    auto* k = new KernelInfo;
    utsname u{};
    if (uname(&u) == 0) {
      k->sysname = u.sysname;
      k->release = u.release;
      k->machine = u.machine;
    }
    return k;
  }();
  return *info;
}

const String& osReleaseText() {
  static const String* text = new String(readOsRelease());
  return *text;
}

String getHostName() {
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return String("");
  // gethostname may leave a truncated name without a terminator, so the last byte is forced to
  // NUL.
  name[sizeof name - 1] = '\0';
  return makeValidUtf8(name, nullptr, -1);
}

char* getOsArchitecture(char (&buf)[32]) {
  // Passes the pointer width in bits, 64 on a 64-bit build.
  return osArchitectureName(kernelInfo().machine.c_str(), int(sizeof(void*) * 8), buf);
}

String getOsDescription() {
  String name = osNameOf(osReleaseText().c_str());
  // With no name from os-release and a release of "6.1.0", the result is "Linux, kernel 6.1.0".
  DString s(name.empty() ? "Linux" : name.c_str());
  const String& release = kernelInfo().release;
  if (!release.empty()) s.appendFmt(", kernel %s", release.c_str());
  return s.takeString();
}

int setEnv(const char* name, const char* value) {
  // A null or empty value removes the variable rather than setting it empty.
  int result = value && *value ? setenv(name, value, 1) : unsetenv(name);
  return result == 0 ? 0 : errno;
}

void unsetEnv(const char* name) {
  unsetenv(name);
}

String getCurrentDir() {
  std::vector<char> buf(256);
  // ERANGE means the buffer is too small: it doubles from 256 up to 1 MiB, and any other error
  // throws.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() >= (1u << 20))
      throw SystemException("GetCurrentDirectory", errno);
    buf.resize(buf.size() * 2);
  }
  return String(buf.data());
}

}  // namespace plat

/*
 * Splits the kernel release text into major, minor and build numbers and keeps the uname fields
 * and the os-release name.
 */
#include <os/OSVersion.h>

#include <plat/SystemInfo.h>

#include <cstdlib>
#include <cstring>

namespace os {

namespace {

// Leading decimal number of *p, advancing past it and one following '.'.
int takeNumber(const char*& p) {
  int n = 0;
  // The bound keeps n from overflowing; "6.1.0-18-amd64" gives 6, 1 and 0 and stops at '-'.
  while (*p >= '0' && *p <= '9' && n < 100000)
    n = n * 10 + (*p++ - '0');
  if (*p == '.') ++p;
  return n;
}

}  // namespace

OSVersion::OSVersion(const char* sysname, const char* release, const char* machine,
                     const char* osRelease)
    : sysname(sysname ? sysname : ""),
      release(release ? release : ""),
      machine(machine ? machine : "") {
  // Parses the member copy, since the release argument may be null.
  const char* p = this->release.c_str();
  major = takeNumber(p);
  minor = takeNumber(p);
  build = takeNumber(p);
  osName = plat::osNameOf(osRelease);
}

bool OSVersion::atLeastVersion(int maj, int min) const {
  return major > maj || (major == maj && minor >= min);
}

}  // namespace os

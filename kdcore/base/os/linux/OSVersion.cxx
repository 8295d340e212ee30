#include <os/OSVersion.h>

#include <plat/StdioFile.h>
#include <plat/utf8.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace os {

namespace {

// os-release is a small text file; anything beyond this is not one.
constexpr size_t kMaxOsRelease = 64 * 1024;

std::string readOsRelease() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    plat::StdioFile file(path, plat::StdioFile::Read, plat::StdioFile::Quiet);
    if (!file.isOpen()) continue;
    std::string text(kMaxOsRelease, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    return text;
  }
  return {};
}

}  // namespace

const OSVersion& OSVersion::current() {
  static const OSVersion* version = [] {
    utsname u{};
    bool named = uname(&u) == 0;
    std::string osRelease = readOsRelease();
    return new OSVersion(named ? u.sysname : nullptr, named ? u.release : nullptr,
                         named ? u.machine : nullptr,
                         osRelease.empty() ? nullptr : osRelease.c_str());
  }();
  return *version;
}

plat::String getComputerName() {
  char name[HOST_NAME_MAX + 1];
  if (gethostname(name, sizeof name) != 0) return plat::String("");
  name[sizeof name - 1] = '\0';
  return plat::makeValidUtf8(name, nullptr, -1);
}

}  // namespace os

#include <os/OSVersion.h>

#include <plat/DString.h>

#include <cstdlib>
#include <cstring>

namespace os {

namespace {

// Leading decimal number of *p, advancing past it and one following '.'.
int takeNumber(const char*& p) {
  int n = 0;
  while (*p >= '0' && *p <= '9' && n < 100000)
    n = n * 10 + (*p++ - '0');
  if (*p == '.') ++p;
  return n;
}

// The shell-like value syntax of os-release: double quotes (with backslash escapes), single
// quotes, or a bare word.
plat::String unquote(const char* value, const char* end) {
  plat::DString out;
  out.reserve(int(end - value));
  if (value < end && (*value == '"' || *value == '\'')) {
    char quote = *value++;
    for (; value < end && *value != quote; ++value) {
      if (quote == '"' && *value == '\\' && value + 1 < end) ++value;
      out.append(value, 1);
    }
  } else {
    out.append(value, int(end - value));
  }
  return out.takeString();
}

}  // namespace

OSVersion::OSVersion(const char* sysname, const char* release, const char* machine,
                     const char* osRelease)
    : sysname(sysname ? sysname : ""),
      release(release ? release : ""),
      machine(machine ? machine : "") {
  const char* p = this->release.c_str();
  major = takeNumber(p);
  minor = takeNumber(p);
  build = takeNumber(p);
  if (!osRelease) return;
  osName = osReleaseValue(osRelease, "PRETTY_NAME");
  if (osName.empty()) {
    plat::String name = osReleaseValue(osRelease, "NAME");
    plat::String version = osReleaseValue(osRelease, "VERSION");
    if (!name.empty() && !version.empty())
      osName = plat::strFormat("%s %s", name.c_str(), version.c_str());
    else
      osName = name.isNull() ? plat::String("") : name;
  }
}

bool OSVersion::atLeastVersion(int maj, int min) const {
  return major > maj || (major == maj && minor >= min);
}

plat::String osReleaseValue(const char* text, const char* key) {
  if (!text || !key) return plat::String();
  size_t keyLen = std::strlen(key);
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    while (line < end && (*line == ' ' || *line == '\t'))
      ++line;
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == '=') {
      const char* valueEnd = end;
      while (valueEnd > line && (valueEnd[-1] == '\r' || valueEnd[-1] == ' '))
        --valueEnd;
      return unquote(line + keyLen + 1, valueEnd);
    }
    line = *end ? end + 1 : end;
  }
  return plat::String();
}

}  // namespace os

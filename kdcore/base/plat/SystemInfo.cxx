/*
 * Derives system facts from raw inputs. It maps a kernel machine name and the process width to an
 * architecture label, reads keys from os-release text and builds a distribution name from them,
 * makes paths absolute, and resolves and creates the application-data folder of each scope.
 * osNameOf builds on osReleaseValue, which passes each value to unquote; getAppDataDir builds on
 * appCompany and ensureAppDataDir. The company name is one process-wide String behind companyName,
 * read by appCompany and written by setAppCompany.
 */
#include <plat/SystemInfo.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/path.h>

#include <plat/KnownFolder.h>
#include <plat/Process.h>

#include <cstring>

namespace plat {

namespace {

// The shell-like value syntax of os-release: double quotes (with backslash escapes), single
// quotes, or a bare word.
String unquote(const char* value, const char* end) {
  DString out;
  out.reserve(int(end - value));
  // Only a leading quote starts quoted mode; the value then ends at the matching quote or at end,
  // and anything after the closing quote is dropped. Inside double quotes a backslash is skipped
  // and the next character is kept as is, so "a\"b" gives a"b; single quotes keep backslashes.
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
  // A null or empty machine name counts as "x86"; a name absent from kRows passes through
  // unchanged, e.g. "riscv64".
  const char* name = machine && *machine ? machine : "x86";
  for (const Row& row : kRows) {
    if (std::strcmp(row.machine, name) != 0) continue;
    // A 64-bit machine under a 32-bit process reports "WOW64": ("x86_64", 32) gives "WOW64" while
    // ("x86_64", 64) gives "x64".
    name = row.is64 && processBits == 32 ? "WOW64" : row.name;
    break;
  }
  buf[0] = '\0';
  strAppend(buf, sizeof buf, name);
  return buf;
}

String osReleaseValue(const char* text, const char* key) {
  if (!text || !key) return String();
  size_t keyLen = std::strlen(key);
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    while (line < end && (*line == ' ' || *line == '\t'))
      ++line;
    // Leading blanks are skipped and the key must be followed directly by '=', so key "FO" does
    // not match "FOO=1" and "KEY = 1" matches nothing.
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == '=') {
      const char* valueEnd = end;
      // Trailing carriage returns and spaces are trimmed before unquoting, so files with CRLF line
      // ends yield the same values.
      while (valueEnd > line && (valueEnd[-1] == '\r' || valueEnd[-1] == ' '))
        --valueEnd;
      return unquote(line + keyLen + 1, valueEnd);
    }
    // A final line without a newline ends the loop, since end then points at the terminator.
    line = *end ? end + 1 : end;
  }
  return String();
}

String osNameOf(const char* osRelease) {
  if (!osRelease) return String("");
  String name = osReleaseValue(osRelease, "PRETTY_NAME");
  if (!name.empty()) return name;
  name = osReleaseValue(osRelease, "NAME");
  String version = osReleaseValue(osRelease, "VERSION");
  // NAME is joined with VERSION only when both are non-empty; otherwise NAME stands alone, and a
  // missing NAME gives an empty rather than null result.
  if (!name.empty() && !version.empty()) return strFormat("%s %s", name.c_str(), version.c_str());
  return name.isNull() ? String("") : name;
}

String absolutePath(const char* path) {
  if (isAbsolutePath(path)) return normalisePath(path);
  String cwd = getCurrentDir();
  return normalisePath(joinPath(cwd.c_str(), path).c_str());
}

namespace {

String& companyName() {
  static String name;
  return name;
}

}  // namespace

const char* appCompany() {
  return companyName().c_str();
}

void setAppCompany(const char* company) {
  if (companyName() != company) companyName() = company;
}

String getAppDataDir(int scope, const char* name, bool create, bool adjust) {
  // The demotion happens before the range check and only ever turns 2 into 1.
  if (adjust && scope == 2 && !isProcessAdmin()) scope = 1;
  static constexpr KnownFolder kFolders[] = {KnownFolder::RoamingAppData, KnownFolder::LocalAppData,
                                             KnownFolder::ProgramData};
  if (scope < 0 || scope > 2) throw Exception("AppDataDir failed to find suitable directory");
  String base;
  try {
    base = getKnownFolderPath(kFolders[scope], kKnownFolderCreate);
  } catch (const Exception&) {
    // When the known folder cannot be found, the user scopes fall back to the profile folder;
    // scope 2 has no fallback, and a failing fallback leaves base empty so the throw below reports
    // it.
    try {
      if (scope != 2) base = getProfileDir();
    } catch (const Exception&) {
    }
  }
  if (base.empty()) throw Exception("AppDataDir failed to find suitable directory");
  if (!name) name = appCompany();
  PLAT_ASSERT(name);
  // E.g. base "/var/lib", name "App" and scope 2 give "/var/lib/App-Service"; scopes 0 and 1 get
  // no suffix.
  String path = strFormat("%s/%s%s", base.c_str(), name, scope == 2 ? "-Service" : "");
  if (create) ensureAppDataDir(scope, path.c_str());
  return path;
}

void ensureAppDataDir(int scope, const char* path) {
  if (scope == 2 && isProcessAdmin())
    mkDirSecure(path);
  else
    mkDir(path);
}

}  // namespace plat

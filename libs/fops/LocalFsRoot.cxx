/*
 * Maps root-relative wire paths to OsPath values, and operating-system paths back, in one of two
 * modes fixed by the constructor. In folder mode, prefix_ is the root with a trailing slash. In
 * virtual mode (rootDir "/"), a path's first element names a drive from drives_ and the rest is
 * relative to that drive's folder. The reverse direction re-encodes bytes with nameToWire and
 * rechecks the result with checkPath. Prefixes compare case-sensitively or not, following
 * params::caseSensitive.
 */
#include <fops/LocalFsRoot.h>

#include <fops/FopsTexts.h>
#include <fops/Path.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/path.h>

#include <strings.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace fops {

namespace {

// The part of path after folder prefix (which ends in "/"), or null when it is not below it.
const char* below(const char* path, const char* prefix) {
  // E.g. prefix "/srv/" and path "/srv/a/b" give "a/b"; "/srv" itself does not match, since the
  // prefix carries the slash.
  size_t n = strlen(prefix);
  bool match = params::caseSensitive.getValue() ? strncmp(path, prefix, n) == 0
                                                : strncasecmp(path, prefix, n) == 0;
  return match ? path + n : nullptr;
}

std::string withSlash(const char* dir) {
  std::string s(dir);
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

}  // namespace

plat::String OsPath::full() const {
  if (rel.empty()) return base;
  return plat::joinPath(base.c_str(), rel.c_str());
}

LocalFsRoot::LocalFsRoot(const char* rootDir, DriveSource drives)
    : rootDir_(rootDir), isVirtual_(strcmp(rootDir, "/") == 0), drives_(std::move(drives)) {
  if (!plat::isAbsolutePath(rootDir_.c_str()))
    throw plat::AssertionFail("isAbsolutePath(rootDir)", __FILE__, __LINE__);
  if (!isVirtual_) prefix_ = withSlash(rootDir).c_str();
}

OsPath LocalFsRoot::getFullPath(const char* relPath) const {
  // A null relPath means the root; escapes are turned back into bytes before any mapping.
  plat::String rel = nameFromWire(relPath ? relPath : "");
  if (!isVirtual_) return OsPath{rootDir_, rel};
  if (rel.empty()) throw BadPath("Cannot access the drive list as a folder");
  const char* slash = strchr(rel.c_str(), '/');
  // E.g. "home/docs/a" splits into drive "home" and rel "docs/a"; with no slash, the whole path is
  // the drive name. Drive names compare exactly, whatever caseSensitive says.
  std::string drive(rel.c_str(), slash ? slash - rel.c_str() : rel.length());
  for (const MountedDrive& d : drives_()) {
    if (drive == d.name.c_str()) return OsPath{d.path, plat::String(slash ? slash + 1 : "")};
  }
  // ENOENT so that dirScan reports the missing drive as NotFound.
  throw plat::SystemExceptionFmt("Cannot find the drive %s", ENOENT, drive.c_str());
}

plat::String LocalFsRoot::getRelPath(const char* osPath, bool mustBeInside) const {
  std::string result;
  bool inside = false;
  if (plat::isAbsolutePath(osPath)) {
    if (!isVirtual_) {
      if (const char* rest = below(osPath, prefix_.c_str())) {
        result = nameToWire(rest).c_str();
        inside = true;
      }
    } else {
      // The drive whose folder holds the path most closely: home before the file system
      // that holds it.
      size_t best = 0;
      // E.g. with drives on "/" and "/home/u", the path "/home/u/x" matches both. The longer
      // folder wins, giving that drive's name plus "/x".
      for (const MountedDrive& d : drives_()) {
        std::string folder = withSlash(d.path.c_str());
        // A path equal to a drive folder, with or without a trailing slash, maps to the drive name
        // alone.
        const char* rest = (withSlash(osPath) == folder) ? "" : below(osPath, folder.c_str());
        if (!rest || (inside && folder.size() <= best)) continue;
        best = folder.size();
        inside = true;
        result = d.name.c_str();
        if (*rest) result += std::string("/") + nameToWire(rest).c_str();
      }
    }
  }
  if (inside) {
    // E.g. "/srv/a/" yields "a/" and then "a".
    while (!result.empty() && result.back() == '/')
      result.pop_back();
    // AllowEmpty lets the root itself pass as "". Elements such as ".." are refused, e.g.
    // "/srv/a/../b" throws BadPath.
    checkPath(result.c_str(), AllowEmpty);
    return plat::String(result.c_str());
  }
  // A relative osPath also ends here.
  if (mustBeInside) throw BadPath("Path is not absolute or not within root dir");
  return plat::String("");
}

}  // namespace fops

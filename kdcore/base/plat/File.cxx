// The file-system operations that are built from the others.

#include <plat/File.h>
#include <plat/FileAt.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <plat/DirIterator.h>
#include <plat/Exception.h>
#include <plat/path.h>

namespace plat {

namespace {

// A '/' is inserted only when dir is non-empty and lacks one: ("a","b") and ("a/","b") both give
// "a/b", and ("","b") gives "b".
std::string join(const char* dir, const char* name) {
  std::string s(dir);
  if (!s.empty() && s.back() != '/') s += '/';
  s += name;
  return s;
}

}  // namespace

String joinPath(const char* dir, const char* name) {
  return String(join(dir, name).c_str());
}

bool mkDirs(const char* path, bool privateDir, bool restrictExisting) {
  try {
    // The leaf is tried first. Only ENOENT on a path that has a parent leads to creating the
    // parents and retrying; every other failure propagates.
    return mkDir(path, privateDir, restrictExisting);
  } catch (const SystemException& e) {
    if (e.errorCode != ENOENT || !hasParent(path)) throw;
  }
  String parent = dirName(path);
  // The result is ignored because a parent that already exists is fine. Intermediate folders are
  // never restricted; only the final folder honours restrictExisting.
  mkDirs(parent.c_str(), privateDir, false);
  return mkDir(path, privateDir, restrictExisting);
}

String findFileInDirs(const std::vector<String>& dirs, const char* name) {
  // The folders are searched in the order given, and the first with the name wins. An empty String
  // comes back when there is no match.
  for (const String& dir : dirs) {
    std::string path = join(dir.c_str(), name);
    if (pathExists(path.c_str())) return String(path.c_str());
  }
  return String();
}

String findFileRecursive(const char* dir, const char* name) {
  // An exception while listing abandons the rest of this folder and yields nothing for it, so an
  // unreadable subtree does not end the caller's search.
  try {
    DirIterator it(dir, "*", true);
    while (const char* entry = it.next()) {
      if (it.isDirectory()) {
        String found = findFileRecursive(it.path(), name);
        // The c_str() test is the not-found mark of the recursive call.
        if (found.c_str()) return found;
      }
      // A folder whose own name matches is returned only after its contents produced no match.
      if (strcmp(entry, name) == 0 && pathExists(it.path())) return String(it.path());
    }
  } catch (const Exception&) {
  }
  return String();
}

String uniqueFileName(const char* name, const char* sep, const char* suffix, int maxNumber,
                      const std::function<bool(const char* candidate)>& taken) {
  // The sanitised name is split at its last dot: "report.v2.txt" gives base "report.v2" and ext
  // ".txt". With sep "-" and suffix "", candidate 1 is "report.v2-1.txt". A name with no dot gets
  // no ext.
  String clean = sanitiseFileName(name, '-');
  std::string base(clean.c_str());
  std::string ext;
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    ext = base.substr(dot);
    base.resize(dot);
  }
  // maxNumber + 1 candidates are tried, i = 0 being the plain name.
  for (int i = 0; i <= maxNumber; i++) {
    std::string candidate = base;
    if (i > 0) candidate += sep + std::to_string(i) + suffix;
    candidate += ext;
    if (!taken(candidate.c_str())) return String(candidate.c_str());
  }
  throw Exception("Too many files with same name");
}

String uniqueFileName(const char* dir, const char* name, const char* sep, const char* suffix,
                      int maxNumber) {
  // Each candidate is checked under dir, but the lambda gets only the bare name; the chosen name
  // is joined to dir for the result.
  String chosen = uniqueFileName(name, sep, suffix, maxNumber, [dir](const char* candidate) {
    return fileExists(join(dir, candidate).c_str());
  });
  return joinPath(dir, chosen.c_str());
}

}  // namespace plat

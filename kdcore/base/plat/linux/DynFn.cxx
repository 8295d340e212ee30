/*
 * Loads shared libraries only from the system library folders and finds functions in them.
 * systemLibraryDirs works out the folders once. loadSystemLibrary accepts an absolute path that
 * resolves inside one of them, or a bare name searched for in each, and refuses other relative
 * paths. DynFn tries each listed library with each function name and keeps the first pair that
 * matches in module and fn, unloading every library that gives no match.
 */
#include <plat/DynFn.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <plat/LogSrc.h>

#ifndef NB_LIBRARY_ARCH
// Empty by default, which adds no architecture-specific folders.
#define NB_LIBRARY_ARCH ""
#endif

namespace plat {

namespace {

LogSrc vlog("DynamicFn");

// The folders that only the system's package manager fills, resolved through symlinks (on
// merged-/usr systems /lib is /usr/lib).
const std::vector<std::string>& systemLibraryDirs() {
  // Built on first call and shared by every later one.
  static const std::vector<std::string> dirs = [] {
    std::string arch = NB_LIBRARY_ARCH;
    std::vector<std::string> candidates;
    if (!arch.empty()) {
      candidates.push_back("/usr/lib/" + arch);
      candidates.push_back("/lib/" + arch);
    }
    for (const char* d : {"/usr/lib64", "/lib64", "/usr/lib", "/lib"})
      candidates.push_back(d);
    std::vector<std::string> resolved;
    for (const std::string& c : candidates) {
      char real[PATH_MAX];
      // Folders that do not exist are dropped, and so are folders that resolve to one already
      // listed, such as /lib on a merged-/usr system.
      if (!realpath(c.c_str(), real)) continue;
      bool known = false;
      for (const std::string& r : resolved)
        known = known || r == real;
      if (!known) resolved.push_back(real);
    }
    return resolved;
  }();
  return dirs;
}

// The real path of path when it is a file inside a system library folder, else empty.
std::string resolveSystemPath(const char* path) {
  char real[PATH_MAX];
  if (!realpath(path, real)) return std::string();
  for (const std::string& dir : systemLibraryDirs()) {
    // The test for '/' after the prefix stops "/usr/libfoo/x" from matching the folder "/usr/lib";
    // files in subfolders are accepted.
    if (strncmp(real, dir.c_str(), dir.size()) == 0 && real[dir.size()] == '/') return real;
  }
  // EACCES tells the caller that the file exists but lies outside the system folders.
  errno = EACCES;
  return std::string();
}

void* openResolved(const std::string& path) {
  if (path.empty()) return nullptr;
  // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out of
  // the global namespace.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void* loadSystemLibrary(const char* name) {
  if (!name || !*name) {
    errno = EINVAL;
    return nullptr;
  }
  if (name[0] == '/') return openResolved(resolveSystemPath(name));
  if (strchr(name, '/')) {
    errno = EACCES;  // relative to the current directory
    return nullptr;
  }
  for (const std::string& dir : systemLibraryDirs()) {
    std::string candidate = dir + "/" + name;
    struct stat st;
    // The first folder holding a regular file of that name wins; stat follows links, so the path
    // is resolved again and checked before it is opened.
    if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    return openResolved(resolveSystemPath(candidate.c_str()));
  }
  errno = ENOENT;
  return nullptr;
}

bool reloadLibrary(void*& module, const char* name) {
  // The old module is closed first, and module is null when the new load fails.
  if (module) dlclose(module);
  module = loadSystemLibrary(name);
  return module != nullptr;
}

void* getProc(void*& module, const char* name) {
  return module ? dlsym(module, name) : nullptr;
}

DynFn::DynFn(const char* libs, const char* fnNames, bool literalNames) {
  std::vector<std::string> fns;
  // Function names are separated by commas and empty ones are skipped: "a,,b" gives a and b.
  for (const char* p = fnNames; p && *p;) {
    const char* comma = strchr(p, ',');
    size_t len = comma ? size_t(comma - p) : strlen(p);
    if (len) fns.emplace_back(p, len);
    p = comma ? comma + 1 : p + len;
  }

  for (const char* p = libs; p && *p;) {
    // With literalNames, '[' is an ordinary character of the name.
    const char* stop = p + strcspn(p, literalNames ? "," : ",[");
    std::string name(p, stop - p);
    bool grouped = *stop == '[';
    p = stop;
    // A grouped entry is skipped as far as the next comma.
    if (grouped) p += strcspn(p, ",");  // the group and anything after it
    if (*p == ',') p++;
    if (name.empty() || grouped) continue;  // no group patterns on this platform

    std::string file = name;
    // "ssl" becomes "libssl.so", while "libfoo.so.1" and any path are used as given.
    if (!literalNames && name.find('/') == std::string::npos &&
        name.find(".so") == std::string::npos)
      file = "lib" + name + ".so";

    // Clears module and fn from an earlier attempt before this library is tried.
    unload();
    module = loadSystemLibrary(file.c_str());
    if (!module) {
      vlog.verbose(" [DynFnOpen(%s) failed]", file.c_str());
      continue;
    }
    for (const std::string& f : fns) {
      // The first name found in the first library that has one wins; when none is found anywhere,
      // module and fn end up null.
      fn = dlsym(module, f.c_str());
      if (fn) {
        vlog.verbose("found '%s' in '%s'", f.c_str(), file.c_str());
        return;
      }
      vlog.verbose("  [DynFnFind(%s) failed]", f.c_str());
    }
    unload();
  }
}

void DynFn::unload() {
  if (module) dlclose(module);
  module = nullptr;
  fn = nullptr;
}

}  // namespace plat

/*
 * Finds file paths on Linux: the running program through its /proc exe link, the shared object
 * that holds an address through dladdr, and a module named relative to the program's folder.
 * getModuleFileName resolves relative names against getModuleDir and, if asked, against absolute
 * PATH entries. getModuleDir calls getModuleFileName with a null name, which goes straight to
 * /proc, so the two never recurse. lockOwnExeFile keeps a descriptor to the program image open for
 * the rest of the process.
 */
#include <os/ExePath.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/Handle.h>
#include <plat/path.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace os {

namespace {

plat::String readLink(const char* link, const char* operation) {
  std::string buf(512, '\0');
  for (;;) {
    // readlink writes no terminator and silently truncates, so a result that fills the whole
    // buffer may be cut short.
    ssize_t n = readlink(link, buf.data(), buf.size());
    if (n < 0) throw plat::SystemException(operation, errno);
    if (size_t(n) < buf.size()) return plat::String(buf.data(), int(n));
    // Doubles from 512 bytes up to 1 MiB, then gives up. For example, a 700-byte target fills 512,
    // then fits in 1024 and is returned.
    if (buf.size() >= (1u << 20)) throw plat::SystemException(operation, ENAMETOOLONG);
    buf.resize(buf.size() * 2);
  }
}

// On $PATH, absolute entries only: a relative entry would make the answer depend on the
// current folder.
plat::String searchPath(const char* name) {
  const char* path = getenv("PATH");
  std::string list = path ? path : "";
  // The bound is <= so the entry after the last colon is also examined. An empty PATH yields one
  // empty entry, which is skipped.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    plat::String candidate = plat::joinPath(dir.c_str(), name);
    // A directory that carries the name is passed over. Execute permission is not checked.
    if (plat::fileExists(candidate.c_str()) && !plat::dirExists(candidate.c_str()))
      return candidate;
  }
  // Throws rather than returning null, so a bare name that is on no PATH entry throws even when
  // the caller's mustExist is false.
  throw plat::SystemException("SearchPath", ENOENT);
}

}  // namespace

plat::String getProcessImageName(pid_t pid) {
  // Uses /proc/self for the calling process and /proc/<pid>/exe for others; reading another
  // process's link can fail with a permission error.
  std::string link = pid == getpid() ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
  return readLink(link.c_str(), "QueryFullProcessImageName");
}

plat::String getModuleFileNameOf(const void* address) {
  // A null address stands for the program itself.
  if (!address) return getProcessImageName(getpid());
  Dl_info info{}, self{};
  // An address that lies in no loaded object, or one with no file name, counts as not found.
  if (!dladdr(address, &info) || !info.dli_fname)
    throw plat::SystemException("GetModuleFileName", ENOENT);
  // The program itself is named as it was started, which may be relative.
  if (dladdr(reinterpret_cast<const void*>(&getModuleFileNameOf), &self) &&
      info.dli_fbase == self.dli_fbase)
    return getProcessImageName(getpid());
  return plat::String(info.dli_fname);
}

plat::String getModuleFileName(const char* name, bool mustExist, bool useSearchPath) {
  // A null name stands for the program, resolved directly through /proc.
  if (!name) return getProcessImageName(getpid());
  plat::String normal = plat::normalisePath(name);
  plat::String found;
  if (plat::isAbsolutePath(normal.c_str())) {
    if (plat::pathExists(normal.c_str())) found = normal;
  } else {
    plat::String beside = plat::joinPath(getModuleDir().c_str(), normal.c_str());
    if (plat::pathExists(beside.c_str()))
      found = beside;
    else if (useSearchPath && !std::strchr(normal.c_str(), '/'))
      found = searchPath(normal.c_str());
  }
  // Without mustExist, a name that is not found returns a null string for the caller to test.
  if (found.isNull() && mustExist) throw plat::SystemException(name, ENOENT);
  return found;
}

plat::String getModuleDir() {
  plat::String own = getModuleFileName(nullptr, false, false);
  const bool mfn = !own.empty();
  // The program's own path must always be readable, so an empty result is treated as an internal
  // error.
  PLAT_ASSERT(mfn);
  return plat::dirName(own.c_str());
}

void lockOwnExeFile() {
  plat::String path = getProcessImageName(getpid());
  // Held until the process ends: the file stays the one that is running.
  static plat::Handle held;
  // O_CLOEXEC keeps started child programs from inheriting the lock.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw plat::Exception("Cannot open exe file");
  held.reset(fd);
  // Reads the link again after opening, so the open is known to refer to the program still at that
  // path. Linux appends " (deleted)" to the link once the image is removed, which makes the names
  // differ.
  plat::String again = getProcessImageName(getpid());
  if (again != path)
    throw plat::Exception("Exe file names do not match: '%s' != '%s'", again.c_str(), path.c_str());
}

}  // namespace os

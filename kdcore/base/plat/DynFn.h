// Functions of system libraries resolved at run time. Libraries are loaded only from the system
// library folders, never from the program's folder, the current directory or a search path
// that the environment can change.

#pragma once

namespace plat {

class DynFn {
 public:
  // libs: comma-separated library names tried in order; fnNames: comma-separated alternative
  // names of the function, tried in each library. A name with '/' is a path; unless
  // literalNames is set, a plain name without ".so" means "lib<name>.so", and a name with a
  // bracketed group ("name[...]") is skipped. Never throws: fn stays null when nothing is found.
  DynFn(const char* libs, const char* fnNames, bool literalNames = false);
  ~DynFn() { unload(); }
  DynFn(const DynFn&) = delete;
  DynFn& operator=(const DynFn&) = delete;

  void unload();

  template <typename F>
  F get() const {
    return reinterpret_cast<F>(fn);
  }

  void* fn = nullptr;
  void* module = nullptr;
};

// A soname looked up in the system library folders, or an absolute path that resolves into one
// of them; null (errno set) otherwise.
void* loadSystemLibrary(const char* name);
bool reloadLibrary(void*& module, const char* name);
void* getProc(void*& module, const char* name);

}  // namespace plat

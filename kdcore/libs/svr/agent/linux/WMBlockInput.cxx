// The blocking library through dlopen, by absolute path only.
#include <svr/agent/LocalInputBlocker.h>

#include <os/ExePath.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <dlfcn.h>

namespace svr {

namespace {

plat::LogSrc vlog("WMBlockInput");

}  // namespace

// Builds the path once, on the first call, from the module's folder; if that fails, the error is
// logged and an empty string is returned, which setBlocked never loads because it does not start
// with '/'.
const char* wmHooksLibraryPath() {
  static const plat::String path = [] {
    try {
      return plat::DString("%s/%s", os::getModuleDir().c_str(), kWmHooksLibrary).takeString();
    } catch (plat::Exception& e) {
      vlog.error("[%s] %s", e.typeName(), e.str());
      return plat::String();
    }
  }();
  return path.c_str() ? path.c_str() : "";
}

// A null library falls back to the library in the module's own folder.
WMBlockInput::WMBlockInput(const char* library)
    : library_(library ? library : wmHooksLibraryPath()) {}

WMBlockInput::~WMBlockInput() {
  // Unblocking on destruction keeps a block from outliving the object.
  setBlocked(false);
}

bool WMBlockInput::setBlocked(bool block) {
  // Asking for the current state succeeds without loading or unloading anything.
  if (block == blocked()) return true;
  if (block) {
    const char* path = library_.c_str();
    // Never a search path: only the file the program names.
    if (path && path[0] == '/') {
      module_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (!module_) vlog.debug("%s", dlerror());
    }
    if (module_) enable_ = reinterpret_cast<EnableFn>(dlsym(module_, "WM_Hooks_EnableRealInputs"));
    // The arguments (0, 0) block both keyboard and pointer; a nonzero return means the block
    // holds.
    if (enable_ && enable_(0, 0) != 0) {
      vlog.debug("Blocked local input");
      return true;
    }
    vlog.debug("Blocking local input failed");
    // Whatever a refused block may have done is undone.
    if (enable_) enable_(1, 1);
    unload();
    return false;
  }
  // The arguments (1, 1) let both kinds of input through before the library is closed.
  if (enable_) enable_(1, 1);
  vlog.debug("Unblocked local input");
  unload();
  return true;
}

void WMBlockInput::unload() {
  enable_ = nullptr;
  if (module_) dlclose(module_);
  module_ = nullptr;
}

}  // namespace svr

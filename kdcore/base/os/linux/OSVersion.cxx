/*
 * Builds one OSVersion on first call from the kernel's name, release and machine and the OS
 * release text; later calls reuse it.
 */
#include <os/OSVersion.h>

namespace os {

const OSVersion& OSVersion::current() {
  static const OSVersion* version = [] {
    const plat::KernelInfo& k = plat::kernelInfo();
    return new OSVersion(k.sysname.c_str(), k.release.c_str(), k.machine.c_str(),
                         plat::osReleaseText().c_str());
  }();
  return *version;
}

}  // namespace os

// The running system and the machine's name.
//
// The version record is made once, on first use, and kept for the process, from the facts the
// platform layer reads: the kernel from uname(2) and the distribution from os-release.

#pragma once

#include <plat/String.h>
#include <plat/SystemInfo.h>

namespace os {

class OSVersion {
 public:
  // The process-wide record.
  static const OSVersion& current();

  // A record of these uname fields and os-release text (null when there is none).
  OSVersion(const char* sysname, const char* release, const char* machine, const char* osRelease);

  // The kernel is major.minor or later.
  bool atLeastVersion(int major, int minor) const;

  // Of the kernel release, such as 6, 1 and 0 in "6.1.0-18-amd64".
  int major = 0;
  int minor = 0;
  int build = 0;
  plat::String sysname;  // "Linux"
  plat::String release;
  plat::String machine;
  // PRETTY_NAME of os-release, else NAME and VERSION; empty when unknown.
  plat::String osName{""};
};

using plat::osReleaseValue;

// The machine's host name; empty when it cannot be read. Never throws.
inline plat::String getComputerName() {
  return plat::getHostName();
}

}  // namespace os

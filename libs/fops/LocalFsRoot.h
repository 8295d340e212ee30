// The served tree: turns root-relative wire paths into operating-system paths beneath the
// served folder and back.
//
// FopsDir "/" selects the virtual root, whose top level is the set of "drives": the user's
// home, then each mounted real file system the user can read, and "/" itself for root only.
// Its paths begin with the drive's name. Any other value is one absolute folder.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace fops {

// A path beneath a served folder: base is trusted (configured or a mount point), rel came from
// the viewer and is resolved beneath base, never through a link that leads out of it.
struct OsPath {
  plat::String base;
  plat::String rel;  // "" for base itself
  plat::String full() const;
};

struct MountedDrive {
  enum Kind { Other = 0, Removable = 1, Fixed = 2 };
  plat::String name;  // one path element
  plat::String path;  // the folder
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
  Kind kind = Other;
};
using MountedDrives = std::vector<MountedDrive>;

// The drives of this user: home first, then the readable real file systems in mount order.
MountedDrives getMountedDrives();

class LocalFsRoot {
 public:
  using DriveSource = std::function<MountedDrives()>;

  // rootDir must be absolute (a thrown AssertionFail otherwise).
  explicit LocalFsRoot(const char* rootDir, DriveSource drives = getMountedDrives);

  // The operating-system path of a root-relative path (already checked by the protocol). The
  // top of the virtual root, the list of drives, is no folder: BadPath "Cannot access the drive
  // list as a folder".
  OsPath getFullPath(const char* relPath) const;
  // The root-relative path of an operating-system path; outside the root BadPath "Path is not
  // absolute or not within root dir" when mustBeInside, else "".
  plat::String getRelPath(const char* osPath, bool mustBeInside) const;

  MountedDrives drives() const { return drives_(); }
  const char* rootDir() const { return rootDir_.c_str(); }
  bool isVirtual() const { return isVirtual_; }

 private:
  plat::String rootDir_;
  bool isVirtual_;
  plat::String prefix_;  // rootDir_ ending in "/"; empty for the virtual root
  DriveSource drives_;
};

}  // namespace fops

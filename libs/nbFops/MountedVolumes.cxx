/*
 * Builds the browser's top entries: the computer's root folder entry, and the mounted drives from
 * the fops library, each logged at debug level.
 */
#include <nbFops/MountedVolumes.h>

#include <fops/FopsTexts.h>

#include <os/OSVersion.h>

namespace nbFops {

FileSystemRootEntry::FileSystemRootEntry() {
  name = os::getComputerName();
  fullPath = plat::String("/");
  flags = kDirectory | kReadOnly | kHasSubdirs;
}

std::vector<MountedVolume> getMountedVolumes() {
  std::vector<MountedVolume> volumes = fops::getMountedDrives();
  for (const MountedVolume& v : volumes)
    fops::logs::mountedDrives.debug("Found mount point %s", v.path.c_str());
  return volumes;
}

}  // namespace nbFops

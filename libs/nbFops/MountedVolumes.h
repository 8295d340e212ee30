// The two top levels of the file browser's tree: the entry that stands for the computer, and the
// volumes that make its drives. A drive is a root folder of the fops library's drive model: the
// user's home, then each mounted real file system the user can read.

#pragma once

#include <nbFops/DirEntries.h>

#include <fops/LocalFsRoot.h>

#include <vector>

namespace nbFops {

// The computer: named after it (empty when the name is unknown), path "/", a read-only folder
// with folders below.
class FileSystemRootEntry : public DirEntry {
 public:
  FileSystemRootEntry();
};

// name, the folder (path), its total and free bytes and its kind.
using MountedVolume = fops::MountedDrive;

// In the order the system mounted them; log source "MountedDrives".
std::vector<MountedVolume> getMountedVolumes();

}  // namespace nbFops

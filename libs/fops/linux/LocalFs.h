// Descriptor-level file-system steps beneath a served folder: every path from the viewer is
// resolved with openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS), or, where the kernel lacks
// it, by a walk that follows no link at all.

#pragma once

#include <fops/LocalFsRoot.h>

#include <plat/Handle.h>
#include <plat/String.h>

#include <sys/types.h>

namespace fops {

// A descriptor of path opened with flags (O_CLOEXEC added); -1 with errno on failure, EXDEV for
// a path that leads out of its folder.
int tryOpenBeneath(const OsPath& path, int flags, mode_t mode = 0);

// Throws for a failure of a step on path: a way out of the served folder as BadPath, anything
// else as SystemExceptionFmt(fmt, err, full path).
[[noreturn]] void throwFsError(int err, const char* fmt, const OsPath& path);

plat::Handle openBeneath(const OsPath& path, int flags, const char* fmt, mode_t mode = 0);

// The folder holding path's last element (O_PATH) and that element; the served folder itself
// has none (BadPath).
struct ParentDir {
  plat::Handle dir;
  plat::String name;
};
ParentDir openParentBeneath(const OsPath& path, const char* fmt);

// Makes the folder and its missing parents beneath the served folder, each step without
// following a link; returns it open (O_PATH). "mkDir(%s)" on failure.
plat::Handle makeDirsBeneath(const OsPath& path);

// HasSubdirs when the open folder fd holds a folder (links are not followed), Unreadable when
// it cannot be read; takes fd.
uint32_t subdirFlag(int fd);

// True when name is taken in the folder (anything there, a dangling link too); a name that
// cannot be looked up (too long, say) throws SystemException "fileExists(%s)".
bool existsAt(int dirFd, const char* name);

// Moves the file or folder to the user's trash (the freedesktop trash of its file system),
// or, where it has none, removes it for good, links never followed. Throws SystemException.
void moveToTrash(const OsPath& path);

}  // namespace fops

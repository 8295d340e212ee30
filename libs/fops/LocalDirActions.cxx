/*
 * Carries out the directory requests of the file-operations protocol on the local file system and
 * reports what happened to callback_. Wire paths become operating-system paths through root_. New
 * folders and renames work on descriptors of parent folders opened beneath the base, and names are
 * resolved relative to those descriptors. For the virtual root, the top level is built from
 * root_->drives(). A scan that fails for want of a medium stores Unreadable under its path in
 * notReadyPaths_. listDrives applies that flag to a non-fixed drive of the same name until a later
 * scan of the path erases it.
 */
#include <fops/DirActions.h>

#include <fops/FopsTexts.h>
#include <fops/Path.h>
#include <fops/linux/LocalFs.h>

#include <loc/LocaleSetter.h>
#include <plat/File.h>
#include <plat/FileAt.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace fops {

namespace {

plat::LogSrc& vlog = logs::localDirActions;
// Limit handed to plat::uniqueFileName, with "(" and ")" as brackets, when the requested folder
// name is already taken.
constexpr int kMaxSameName = 99;

}  // namespace

// Gives a listing errno a type name the viewer can sort into a category. ENOENT and ENOTDIR both
// give "NotFound". Any other code gives nullptr, which dirScan takes to mean that the exception
// keeps its own type name.
const char* listingErrorName(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "AccessDenied";
    case ENOMEDIUM:
    case ENODEV:
      return "NotReady";
    case EMEDIUMTYPE:
      return "UnrecognizedVolume";
    default:
      return nullptr;
  }
}

LocalDirActions::LocalDirActions(Callback* callback, const LocalFsRoot* root, const char* rootName,
                                 bool sortEntries)
    : callback_(callback), root_(root), rootName_(rootName), sortEntries_(sortEntries) {}

void LocalDirActions::getRoot() {
  vlog.debug("Getting root %s name %s", root_->rootDir(), rootName_.c_str());
  // The virtual root has no folder behind it (getFullPath rejects the empty path there), so its
  // entry is made up: a read-only directory with subdirectories, named rootName_.
  if (root_->isVirtual()) {
    callback_->getRootResult(DirEntry(
        rootName_.c_str(), DirEntry::Directory | DirEntry::ReadOnly | DirEntry::HasSubdirs));
    return;
  }
  // A real root is described by the served folder itself, with rel "" naming the base, and is
  // shown under rootName_.
  callback_->getRootResult(
      getDirEntry(OsPath{plat::String(root_->rootDir()), ""}, rootName_.c_str()));
}

// Only fixed drives are probed by markSubdirs. Other kinds are not touched here, so a drive that
// may lack its medium gets only the flags a failed scan left in notReadyPaths_.
DirEntries LocalDirActions::listDrives() {
  vlog.debug("Fetching drive list for root listing");
  DirEntries entries;
  for (const MountedDrive& drive : root_->drives()) {
    vlog.debug("Found drive %s", drive.name.c_str());
    DirEntry entry(drive.name.c_str(), DirEntry::Directory);
    entry.size = drive.totalBytes;
    if (drive.kind == MountedDrive::Fixed) {
      markSubdirs(entry, OsPath{drive.path, ""});
    } else {
      auto it = notReadyPaths_.find(drive.name);
      // The stored flags replace the entry's own, with Directory kept, e.g. Unreadable|Directory.
      if (it != notReadyPaths_.end()) entry.flags = it->second | DirEntry::Directory;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void LocalDirActions::dirScan(const char* path, bool dirs, bool files) {
  plat::Exception error;
  // Null and "" both name the top of the root.
  const bool top = !path || !*path;
  if (root_->isVirtual() && top) {
    vlog.debug("Listing virtual root directory");
    // The drive list holds only directories, so a scan for files alone returns an empty list.
    callback_->dirScanResult(dirs ? listDrives() : DirEntries(), error);
    return;
  }
  // Cleared before trying, so a drive that reads again loses its Unreadable mark; the catch below
  // puts the mark back if the scan fails once more.
  if (root_->isVirtual()) notReadyPaths_.erase(plat::String(path));
  DirEntries entries;
  try {
    OsPath full = root_->getFullPath(path);
    vlog.debug("Listing directory %s, full path %s", top ? "<root>" : path, full.full().c_str());
    entries = getDirEntries(full, dirs, files);
  } catch (const plat::SystemException& e) {
    vlog.info("Error reading directory '%s': %s", path, plat::ExceptionText(e).c_str());
    error = e;
    if (const char* name = listingErrorName(e.errorCode)) error.setTypeName(name);
    // Only a missing medium or device is remembered; other errors leave notReadyPaths_ untouched.
    if (root_->isVirtual() && (e.errorCode == ENOMEDIUM || e.errorCode == ENODEV))
      notReadyPaths_[plat::String(path)] = DirEntry::Unreadable;
  } catch (const BadPath& e) {
    // A link out of the served tree, or the name of no drive: answered, not fatal.
    vlog.info("Error reading directory '%s': %s", path, plat::ExceptionText(e).c_str());
    error = e;
  }
  // Sorting also runs after a failure, on the empty list; the LocaleSetter is scoped to the sort
  // done with compareDirEntries.
  if (sortEntries_) {
    loc::LocaleSetter locale;
    std::sort(entries.begin(), entries.end(), compareDirEntries);
  }
  callback_->dirScanResult(entries, error);
}

void LocalDirActions::createFolder(const char* parentPath, const char* name) {
  // Preset to the requested wire path so that a failure reports what was asked for; replaced below
  // by the path actually made.
  plat::String result = joinPath(parentPath, name);
  plat::Exception error;
  try {
    OsPath parent = root_->getFullPath(parentPath);
    plat::String osName = nameFromWire(name);
    // The parent may not exist yet.
    plat::Handle dir = makeDirsBeneath(parent);
    // A taken name gets a variant bracketed in "(" and ")". Each candidate is tested with existsAt
    // on the open parent descriptor.
    plat::String chosen =
        plat::uniqueFileName(osName.c_str(), "(", ")", kMaxSameName,
                             [&](const char* candidate) { return existsAt(dir.fd(), candidate); });
    OsPath created{parent.base, parent.rel.empty()
                                    ? chosen
                                    : plat::joinPath(parent.rel.c_str(), chosen.c_str())};
    vlog.info("Create new dir %s", created.full().c_str());
    // mkdirat on that descriptor creates the name in the folder that was opened, without resolving
    // the path again.
    if (mkdirat(dir.fd(), chosen.c_str(), 0777) != 0) throwFsError(errno, "mkDir(%s)", created);
    // mustBeInside true: a created path that maps outside the root throws BadPath and is reported
    // as the error.
    result = root_->getRelPath(created.full().c_str(), true);
  } catch (const plat::Exception& e) {
    vlog.info("Failed to create new dir %s: %s", result.c_str(), plat::ExceptionText(e).c_str());
    error = e;
  }
  callback_->createFolderResult(result.c_str(), error);
}

void LocalDirActions::deleteFileOrFolder(const char* path) {
  // Resolved before the try, so an exception from getFullPath leaves this method without a result
  // being sent.
  OsPath full = root_->getFullPath(path);
  plat::Exception error;
  try {
    vlog.info("Delete path %s", path);
    moveToTrash(full);
  } catch (const plat::Exception& e) {
    vlog.info("Failed to delete %s - %s", path, e.str());
    error = e;
  }
  callback_->deleteFileOrFolderResult(path, error);
}

void LocalDirActions::renameFileOrFolder(const char* oldPath, const char* newPath) {
  plat::Exception error;
  try {
    vlog.info("Renaming path from %s to %s", oldPath, newPath);
    OsPath to = root_->getFullPath(newPath);
    OsPath from = root_->getFullPath(oldPath);
    // Both full paths joined by a comma, used only in the error text.
    const std::string shown = std::string(from.full().c_str()) + "," + to.full().c_str();
    ParentDir dst = openParentBeneath(to, "fileRename(%s)");
    ParentDir src = openParentBeneath(from, "fileRename(%s)");
    // A file there is replaced; a folder there is not (renaming onto a folder fails).
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a file here, so the link gets
    // replaced.
    bool dstIsDir = fstatat(dst.dir.fd(), dst.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode);
    // RENAME_NOREPLACE makes renaming onto an existing folder fail with EEXIST. A plain rename
    // would let a folder replace an empty folder.
    int rc = renameat2(src.dir.fd(), src.name.c_str(), dst.dir.fd(), dst.name.c_str(),
                       dstIsDir ? RENAME_NOREPLACE : 0);
    if (rc != 0) throw plat::SystemExceptionFmt("fileRename(%s)", errno, shown.c_str());
  } catch (const plat::Exception& e) {
    vlog.info("Failed to rename %s: %s", oldPath, plat::ExceptionText(e).c_str());
    error = e;
  }
  callback_->renameFileOrFolderResult(oldPath, newPath, error);
}

}  // namespace fops

/*
 * Builds listings of the local file system for the file browser. A DirEntries built from a path
 * either takes the drive list for "/" or walks the folder through listFolder and FolderReader,
 * stat-ing each member, and turns a system error that escapes into the list's error text. A
 * mutex-guarded, process-wide map keeps extra flags for drives that could not be read: listing a
 * folder clears its mark, a listing that fails with ENOMEDIUM or ENODEV sets kUnreadable, and the
 * drive list adds the mark to drives that are not of kind Fixed. LocalDirScanner builds each list
 * on the caller's thread and lends it to its callback, when one is set.
 */
#include <nbFops/DirScanner.h>

#include <nbFops/MountedVolumes.h>
#include <nbFops/NbFopsTexts.h>

#include <fops/DirActions.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/path.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace nbFops {

namespace {

plat::LogSrc& vlog = logs::localDirScanner;

// Owned by the process: every scanner of it shares what it learnt about drives.
struct DriveFlagCache {
  // Guards flags; every reader and writer of the map takes it through std::lock_guard.
  std::mutex lock;
  // Keyed by the path string exactly as passed, so "/media/x" and "/media/x/" are separate marks.
  std::map<plat::String, uint32_t> flags;
};

DriveFlagCache& driveFlagCache() {
  // A function-local static, so it is built on first use and its construction is thread-safe.
  static DriveFlagCache cache;
  return cache;
}

// Enumerates a folder; throws plat::SystemException "opendir" or "readdir".
class FolderReader {
 public:
  explicit FolderReader(const char* path) {
    // O_DIRECTORY makes a path that is not a folder fail here, with its errno, before any reading
    // is tried.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw plat::SystemException("opendir", errno);
    dir_ = fdopendir(fd);
    // On success fdopendir owns fd, so closedir in the destructor closes it; on failure fd is
    // still ours and is closed here, after errno is saved because close may change it.
    if (!dir_) {
      int err = errno;
      close(fd);
      throw plat::SystemException("opendir", err);
    }
  }
  ~FolderReader() { closedir(dir_); }
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // The next member's name but "." and ".."; null at the end.
  const char* next() {
    for (;;) {
      // readdir returns null both at the end and on an error, so errno is cleared first and only a
      // non-zero value afterwards means failure.
      errno = 0;
      struct dirent* e = readdir(dir_);
      if (!e) {
        if (errno) throw plat::SystemException("readdir", errno);
        return nullptr;
      }
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) return e->d_name;
    }
  }

 private:
  DIR* dir_;
};

void listFolder(DirEntries& list, const char* path, bool includeDirs, bool includeFiles) {
  // Clears with the path as passed, before anything can throw; if this listing fails again, the
  // constructor's catch can set the mark once more.
  clearDriveFlags(path);
  plat::String folder = plat::normalisePath(path);
  FolderReader reader(folder.c_str());
  while (const char* name = reader.next()) {
    plat::String full = plat::joinPath(folder.c_str(), name);
    const char* p = full.c_str();
    const size_t len = p ? strlen(p) : 0;
    // The last character of the joined path is the name's last character, so "notes." or "old " is
    // skipped and logged, as is an empty path.
    if (len == 0 || p[len - 1] == ' ' || p[len - 1] == '.') {
      vlog.info("Skipping path '%s'", p ? p : "");
      continue;
    }
    struct stat st;
    // A failing ::stat does not skip the member here; entry->stat below meets the same failure and
    // its exception is caught.
    if (::stat(p, &st) == 0 && !plat::isFileOrFolder(st.st_mode)) {
      vlog.info("Skipping '%s': no regular file", p);
      continue;
    }
    try {
      plat::SharedPtr<DirEntry> entry(new DirEntry);
      entry->stat(p, name);
      // The filter needs the stat result, so it comes after stat; an entry filtered out skips
      // checkName and checkSubdirs.
      if (entry->isDirectory() ? !includeDirs : !includeFiles) continue;
      entry->checkName();
      entry->checkSubdirs();
      list.push_back(entry);
    } catch (const plat::Exception&) {
      vlog.info("Error getting file info '%s'", p);
    }
  }
}

}  // namespace

void setDriveFlags(const char* path, uint32_t flags) {
  DriveFlagCache& cache = driveFlagCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.flags[plat::String(path)] = flags;
}

void clearDriveFlags(const char* path) {
  DriveFlagCache& cache = driveFlagCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.flags.erase(plat::String(path));
}

uint32_t driveFlags(const char* path) {
  DriveFlagCache& cache = driveFlagCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto i = cache.flags.find(plat::String(path));
  return i == cache.flags.end() ? 0 : i->second;
}

plat::String listingErrorText(int code) {
  // A known code gives its name; otherwise the text carries the system's message and the code, as
  // in "File name too long (36)".
  if (const char* name = fops::listingErrorName(code)) return plat::String(name);
  // The system's own text, as the file-operations road gives it.
  char text[256];
  return plat::String(plat::DString("%s (%d)", strerror_r(code, text, sizeof text), code).c_str());
}

DirEntries::DirEntries(const char* listed, bool includeDirs, bool includeFiles)
    : path(listed), error("") {
  vlog.debug("Listing directory %s", listed);
  try {
    // A files-only request for "/" yields an empty list with no error.
    if (strcmp(listed, "/") == 0) {
      if (includeDirs) driveList(*this);
      return;
    }
    listFolder(*this, listed, includeDirs, includeFiles);
  } catch (const plat::SystemException& e) {
    vlog.error("Error reading directory '%s' (%d : %s)", listed, e.errorCode, e.str());
    error = listingErrorText(e.errorCode);
    // Marks the path kUnreadable in the shared map, so the next drive list shows it as unreadable
    // without opening it.
    if (e.errorCode == ENOMEDIUM || e.errorCode == ENODEV)
      setDriveFlags(listed, DirEntry::kUnreadable);
  }
}

void DirEntries::driveList(DirEntries& list) {
  vlog.debug("Fetching drive list for root listing");
  list.path = plat::String("/");
  list.error = plat::String("");
  for (const MountedVolume& volume : getMountedVolumes()) {
    vlog.debug("Found drive: %s", volume.path.c_str());
    // "/" names this list itself, so the root file system cannot be one of its drives.
    if (volume.path == "/") continue;
    plat::SharedPtr<DirEntry> entry(new DirEntry);
    entry->name = volume.name;
    entry->fullPath = volume.path;
    entry->size = volume.totalBytes;
    entry->flags = ft::FileMetadata::kDirectory;
    // Only Fixed volumes are opened to look for subfolders; the others get just the mark a failed
    // listing left, 0 when there is none.
    if (volume.kind == MountedVolume::Fixed)
      entry->checkSubdirs();
    else
      entry->flags |= driveFlags(volume.path.c_str());
    list.push_back(entry);
  }
}

// --- LocalDirScanner -------------------------------------------------------------------------

void LocalDirScanner::listRoots() {
  // The top level is always one FileSystemRootEntry with path "" and no error.
  DirEntries list;
  list.path = plat::String("");
  list.error = plat::String("");
  list.push_back(plat::SharedPtr<DirEntry>(new FileSystemRootEntry));
  if (callback_) callback_->rootsResult(list);
}

void LocalDirScanner::listDirs(const char* path) {
  DirEntries list(path, true, false);
  if (callback_) callback_->dirsResult(list);
}

void LocalDirScanner::listFiles(const char* path, bool filesOnly) {
  // filesOnly false lists folders and files together; true drops the folders.
  DirEntries list(path, !filesOnly, true);
  if (callback_) callback_->filesResult(list);
}

}  // namespace nbFops

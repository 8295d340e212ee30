// The local file system under the served tree, on Linux.

#include <fops/linux/LocalFs.h>

#include <fops/DirEntry.h>
#include <fops/FopsTexts.h>
#include <fops/Path.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/KnownFolder.h>
#include <plat/StdioFile.h>
#include <plat/path.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace fops {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Deeper trees are not counted: a size is an estimate for the viewer's progress, not a walk
// that a crafted tree can keep busy for ever.
constexpr int kMaxDepth = 128;

// Cleared at the first ENOSYS from openat2; from then on every open in the process goes through
// walkOpen.
bool haveOpenat2 = true;

// Duplicates dirFd so that reset() can swap in each step without closing the caller's descriptor.
// For "a/b/c", a and b are opened as O_PATH directories without following links and c with the
// caller's flags; a ".." element fails with EXDEV, which throwFsError turns into BadPath. Empty
// elements from "a//b" are skipped, and an empty last element opens the reached directory itself.
int walkOpen(int dirFd, const char* rel, int flags, mode_t mode) {
  // Every step without following a link: stricter than openat2, never wider.
  plat::Handle dir(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) return -1;
  std::string rest(rel);
  size_t start = 0;
  for (;;) {
    size_t slash = rest.find('/', start);
    std::string elem = rest.substr(start, slash == std::string::npos ? slash : slash - start);
    if (elem == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string::npos)
      return openat(dir.fd(), elem.empty() ? "." : elem.c_str(), flags | O_NOFOLLOW | O_CLOEXEC,
                    mode);
    if (!elem.empty()) {
      int next = openat(dir.fd(), elem.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return -1;
      dir.reset(next);
    }
    start = slash + 1;
  }
}

int openAt(int dirFd, const char* rel, int flags, mode_t mode) {
  if (haveOpenat2) {
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless the flags create a file.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // RESOLVE_BENEATH makes resolution that would leave dirFd fail with EXDEV;
    // RESOLVE_NO_MAGICLINKS refuses magic links such as those under /proc with ELOOP.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      // An empty rel names dirFd itself.
      long fd = syscall(SYS_openat2, dirFd, *rel ? rel : ".", &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      // Any failure other than ENOSYS returns -1 with errno left for the caller.
      if (errno != ENOSYS) return -1;
      haveOpenat2 = false;
      break;
    }
  }
  return walkOpen(dirFd, rel, flags, mode);
}

uint64_t fileTime(const struct statx_timestamp& t) {
  if (t.tv_sec == 0 && t.tv_nsec == 0) return 0;
  // Counts in 100-nanosecond units after a fixed offset: tv_nsec 250 adds 2. A zero timestamp
  // stays 0 instead of becoming the offset.
  return static_cast<uint64_t>(t.tv_sec + 11644473600LL) * 10000000u + t.tv_nsec / 100;
}

void fillFromStat(DirEntry& entry, const struct statx& st, const char* osName) {
  const bool dir = S_ISDIR(st.stx_mode);
  uint32_t attrs = dir ? kAttrDirectory : 0;
  // Read-only when no one has a write bit; a name starting with '.' is hidden; with neither and no
  // directory bit the entry is marked normal.
  if ((st.stx_mode & 0222) == 0) attrs |= kAttrReadOnly;
  if (osName[0] == '.') attrs |= kAttrHidden;
  if (attrs == 0) attrs = kAttrNormal;
  entry.flags = win32AttrsToFlags(attrs);
  // Only regular files report a size; creation time is 0 when the file system gave no birth time.
  entry.size = S_ISREG(st.stx_mode) ? st.stx_size : 0;
  entry.creationTime = (st.stx_mask & STATX_BTIME) ? fileTime(st.stx_btime) : 0;
  entry.lastAccessTime = fileTime(st.stx_atime);
  entry.lastWriteTime = fileTime(st.stx_mtime);
  entry.osAttrs.push_back(makeWin32OsAttr(attrs));
}

bool statFd(int fd, struct statx& st) {
  // AT_EMPTY_PATH with an empty path stats fd itself, which works on the O_PATH descriptors used
  // here.
  return statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

// Names that the viewer's side cannot hold ("." and ".." among them) are never listed.
bool unlisted(const char* name) {
  const size_t len = strlen(name);
  // For example "notes." and "draft " are never listed.
  return len == 0 || name[len - 1] == '.' || name[len - 1] == ' ';
}

}  // namespace

// Takes ownership of fd: it is closed on every path, directly or through closedir. Stops at the
// first subfolder; a link to a folder does not count. errno is reset before each readdir so that a
// nonzero errno after the loop means reading failed, and that gives Unreadable only when no
// subfolder was found first.
uint32_t subdirFlag(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return DirEntry::Unreadable;
  }
  uint32_t flag = 0;
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    bool isDir = e->d_type == DT_DIR;
    // File systems that leave d_type unknown need a stat of the name itself.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) {
      flag = DirEntry::HasSubdirs;
      break;
    }
    errno = 0;
  }
  if (flag == 0 && errno != 0) flag = DirEntry::Unreadable;
  closedir(dir);
  return flag;
}

namespace {

void applySubdirFlag(DirEntry& entry, uint32_t flag) {
  entry.flags |= flag;
}

// Takes ownership of fd and sums regular file sizes without following links. A member that fails
// is logged and counts 0, so the total can fall short. Folders are entered down to depth 128; a
// folder found at that depth throws, which the catch below turns into a skip.
uint64_t sizeBelow(int fd, const std::string& shown, int depth) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    throw plat::SystemException("opendir", errno);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> hold(dir, closedir);
  uint64_t total = 0;
  while (struct dirent* e = readdir(dir)) {
    if (unlisted(e->d_name)) continue;
    std::string member = shown + "/" + e->d_name;
    try {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw plat::SystemExceptionFmt("fileGetSize(%s)", errno, member.c_str());
      if (S_ISREG(st.st_mode)) {
        total += static_cast<uint64_t>(st.st_size);
      } else if (S_ISDIR(st.st_mode)) {
        if (depth >= kMaxDepth) throw plat::Exception("Folders nested too deeply");
        int child = openat(dirfd(dir), e->d_name, kDirFlags | O_NOFOLLOW);
        if (child < 0) throw plat::SystemException("opendir", errno);
        total += sizeBelow(child, member, depth + 1);
      }
    } catch (const plat::Exception& ex) {
      logs::getDirEntry.debug("Error getting size of %s: %s", member.c_str(),
                              plat::ExceptionText(ex).c_str());
    }
  }
  return total;
}

// The fields of one line of /proc/self/mountinfo that choose drives.
struct Mount {
  std::string point;
  std::string type;
  std::string source;
};

// Mount points are written with octal escapes for blanks and backslashes.
std::string unescapeMount(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Takes a backslash only before three octal digits: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && s.find_first_not_of("01234567", i + 1) >= i + 4) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Mount> readMounts() {
  // Each mountinfo line holds id, parent, device, root, mount point and options, then optional
  // fields up to "-", then file-system type and source; lines without a point or type are dropped.
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, opts, f;
    fields >> id >> parent >> dev >> root >> point >> opts;
    while (fields >> f && f != "-") {
    }
    Mount m;
    m.point = unescapeMount(point);
    fields >> m.type >> m.source;
    if (!m.point.empty() && !m.type.empty()) mounts.push_back(std::move(m));
  }
  return mounts;
}

bool isPseudo(const Mount& m) {
  static const std::set<std::string> kTypes = {
      "proc",        "sysfs",      "devtmpfs",   "devpts",  "tmpfs",    "cgroup",
      "cgroup2",     "securityfs", "debugfs",    "tracefs", "configfs", "fusectl",
      "mqueue",      "hugetlbfs",  "pstore",     "bpf",     "autofs",   "binfmt_misc",
      "efivarfs",    "nsfs",       "rpc_pipefs", "ramfs",   "squashfs", "fuse.gvfsd-fuse",
      "fuse.portal", "nfsd",       "selinuxfs",  "overlay"};
  // The type list decides first, so a tmpfs under /run/media is still excluded.
  if (kTypes.count(m.type)) return true;
  // Runtime state, not the user's files (removable media under /run/media excepted).
  if (m.point.rfind("/run/media/", 0) == 0) return false;
  for (const char* top : {"/proc", "/sys", "/dev", "/run"}) {
    size_t n = strlen(top);
    // Matched by whole path element: "/run/user" is excluded, "/runner" is not.
    if (m.point.compare(0, n, top) == 0 && (m.point.size() == n || m.point[n] == '/')) return true;
  }
  return false;
}

MountedDrive::Kind kindOf(const Mount& m) {
  // Optical file systems and mounts under /media/ or /run/media/ are removable; otherwise a source
  // under /dev/ means a fixed disk and anything else is Other.
  if (m.type == "iso9660" || m.type == "udf" || m.point.rfind("/media/", 0) == 0 ||
      m.point.rfind("/run/media/", 0) == 0)
    return MountedDrive::Removable;
  return m.source.rfind("/dev/", 0) == 0 ? MountedDrive::Fixed : MountedDrive::Other;
}

void addDrive(MountedDrives& drives, std::string name, const std::string& path,
              MountedDrive::Kind kind) {
  // A path already listed is skipped, so the first name given to it wins.
  for (const MountedDrive& d : drives)
    if (d.path == path.c_str()) return;
  std::string unique = name;
  // A taken name gets a number starting at 2: "data", "data (2)", "data (3)".
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const MountedDrive& d : drives)
      taken = taken || d.name == unique.c_str();
    if (!taken) break;
    unique = name + " (" + std::to_string(n) + ")";
  }
  MountedDrive d;
  d.name = nameToWire(unique.c_str());
  d.path = path.c_str();
  d.kind = kind;
  struct statvfs vfs;
  // When statvfs fails the sizes keep their defaults; otherwise blocks times fragment size.
  if (statvfs(path.c_str(), &vfs) == 0) {
    d.totalBytes = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    d.freeBytes = uint64_t(vfs.f_bfree) * vfs.f_frsize;
  }
  logs::mountedDrives.debug("Found drive %s", d.name.c_str());
  drives.push_back(std::move(d));
}

}  // namespace

int tryOpenBeneath(const OsPath& path, int flags, mode_t mode) {
  // The base is opened with normal resolution; only rel is confined beneath it. Returns -1 with
  // errno set on failure.
  plat::Handle base(open(path.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!base.valid()) return -1;
  return openAt(base.fd(), path.rel.c_str(), flags, mode);
}

void throwFsError(int err, const char* fmt, const OsPath& path) {
  plat::String full = path.full();
  // EXDEV and ELOOP come from leaving the served tree or meeting a magic link; every other error
  // keeps its system error and the full path.
  if (err == EXDEV || err == ELOOP) throw BadPath("Path is not absolute or not within root dir");
  throw plat::SystemExceptionFmt(fmt, err, full.c_str());
}

plat::Handle openBeneath(const OsPath& path, int flags, const char* fmt, mode_t mode) {
  int fd = tryOpenBeneath(path, flags, mode);
  if (fd < 0) throwFsError(errno, fmt, path);
  return plat::Handle(fd);
}

ParentDir openParentBeneath(const OsPath& path, const char* fmt) {
  const char* rel = path.rel.c_str();
  // "a/b/c.txt" gives parent "a/b" and name "c.txt"; "c.txt" gives the base itself; "" and "a/"
  // are refused.
  const char* slash = strrchr(rel, '/');
  if (!*rel || (slash && !slash[1])) throw BadPath("Invalid path: empty");
  OsPath parent{path.base, plat::String(rel, slash ? static_cast<int>(slash - rel) : 0)};
  ParentDir result;
  result.dir = openBeneath(parent, O_PATH | O_DIRECTORY, fmt);
  result.name = slash ? slash + 1 : rel;
  return result;
}

plat::Handle makeDirsBeneath(const OsPath& path) {
  // An existing folder may be reached through links inside the served folder.
  int fd = tryOpenBeneath(path, O_PATH | O_DIRECTORY);
  if (fd >= 0) return plat::Handle(fd);
  if (errno != ENOENT) throwFsError(errno, "mkDir(%s)", path);
  plat::Handle cur(open(path.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) throwFsError(errno, "mkDir(%s)", path);
  const std::string rel = path.rel.c_str();
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    std::string elem = rel.substr(start, slash - start);
    start = slash + 1;
    if (elem.empty()) continue;
    // EEXIST is accepted so that folders made meanwhile, or already there, are simply entered;
    // 0777 is reduced by the umask.
    if (mkdirat(cur.fd(), elem.c_str(), 0777) != 0 && errno != EEXIST)
      throwFsError(errno, "mkDir(%s)", path);
    // Each step is reopened without following a link, so a link in a missing part of the path
    // fails instead of being followed.
    int next = openat(cur.fd(), elem.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) throwFsError(errno, "mkDir(%s)", path);
    cur.reset(next);
  }
  // The handle of the deepest folder, opened O_PATH.
  return cur;
}

bool existsAt(int dirFd, const char* name) {
  struct stat st;
  // Without following links, so a dangling link counts as taken.
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  // A name longer than the file system allows is no name taken: its own error, not a hunt for
  // a free number.
  throw plat::SystemExceptionFmt("fileExists(%s)", errno, name);
}

void readFileAttributes(DirEntry& entry, const OsPath& path) {
  plat::Handle fd = openBeneath(path, O_PATH, "open(%s)");
  struct statx st;
  if (!statFd(fd.fd(), st)) throw plat::SystemExceptionFmt("statx(%s)", errno, path.full().c_str());
  // fillFromStat appends an OS attribute, so clearing keeps repeated calls from accumulating them.
  entry.osAttrs.clear();
  plat::String shown = plat::baseName(path.full().c_str());
  fillFromStat(entry, st, shown.c_str());
}

void markSubdirs(DirEntry& entry, const OsPath& path) {
  int fd = tryOpenBeneath(path, kDirFlags);
  // A folder that cannot be opened is marked Unreadable instead of throwing.
  applySubdirFlag(entry, fd < 0 ? uint32_t(DirEntry::Unreadable) : subdirFlag(fd));
}

DirEntry getDirEntry(const OsPath& path, const char* name) {
  plat::String full = path.full();
  // A given name is used unchanged; otherwise the path's last element is converted with
  // nameToWire.
  plat::String own = name ? plat::String(name) : nameToWire(plat::baseName(full.c_str()).c_str());
  DirEntry entry(own.c_str(), 0);
  readFileAttributes(entry, path);
  if (entry.flags & DirEntry::Directory) markSubdirs(entry, path);
  return entry;
}

DirEntries getDirEntries(const OsPath& path, bool dirs, bool files) {
  int fd = tryOpenBeneath(path, kDirFlags);
  if (fd < 0) {
    // Leaving the served tree gives BadPath; other open errors throw without the path.
    if (errno == EXDEV || errno == ELOOP) throwFsError(errno, "opendir", path);
    throw plat::SystemException("opendir", errno);
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    throw plat::SystemException("opendir", err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> hold(dir, closedir);
  DirEntries entries;
  for (;;) {
    // Reset so that a null readdir with errno set means a read error, which abandons the whole
    // listing.
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      if (errno) throw plat::SystemException("readdir", errno);
      break;
    }
    if (unlisted(e->d_name)) continue;
    OsPath member{path.base, path.rel.empty() ? plat::String(e->d_name)
                                              : plat::joinPath(path.rel.c_str(), e->d_name)};
    try {
      // Resolved from the served folder, so a link may lead anywhere inside it but not out.
      plat::Handle mfd = openBeneath(member, O_PATH, "open(%s)");
      struct statx st;
      if (!statFd(mfd.fd(), st))
        throw plat::SystemExceptionFmt("statx(%s)", errno, member.full().c_str());
      // A FIFO or a device is no file to copy: not listed at all.
      if (!plat::isFileOrFolder(st.stx_mode)) continue;
      const bool isDir = S_ISDIR(st.stx_mode);
      // dirs and files filter the listing; with both false it is empty.
      if (isDir ? !dirs : !files) continue;
      DirEntry entry(nameToWire(e->d_name).c_str(), 0);
      fillFromStat(entry, st, e->d_name);
      if (isDir) {
        // Opened relative to the member's own O_PATH descriptor, so the probe reads the same
        // object that was stat'ed.
        int sub = openat(mfd.fd(), ".", kDirFlags);
        applySubdirFlag(entry, sub < 0 ? uint32_t(DirEntry::Unreadable) : subdirFlag(sub));
      }
      entries.push_back(std::move(entry));
    } catch (const plat::Exception& ex) {
      logs::getDirEntry.debug("Error for '%s': %s", member.full().c_str(),
                              plat::ExceptionText(ex).c_str());
    }
  }
  return entries;
}

uint64_t getDirSize(const OsPath& path) {
  int fd = tryOpenBeneath(path, kDirFlags);
  if (fd < 0) {
    if (errno == EXDEV || errno == ELOOP) throwFsError(errno, "opendir", path);
    throw plat::SystemException("opendir", errno);
  }
  // The full path only labels log lines of failing members.
  return sizeBelow(fd, path.full().c_str(), 0);
}

MountedDrives getMountedDrives() {
  MountedDrives drives;
  plat::String home;
  try {
    home = plat::getProfileDir();
  } catch (const plat::Exception&) {
    // An account without a home folder (a system account) has no such drive.
  }
  // Home is added first, so it keeps the plain name and wins over a mount point with the same
  // path.
  if (!home.empty() && access(home.c_str(), R_OK | X_OK) == 0)
    addDrive(drives, "Home", home.c_str(), MountedDrive::Fixed);
  const bool root = geteuid() == 0;
  // A later mount on the same point hides the earlier one.
  std::vector<Mount> mounts = readMounts();
  for (size_t i = 0; i < mounts.size(); ++i) {
    const Mount& m = mounts[i];
    if (isPseudo(m)) continue;
    bool hidden = false;
    // Only the last mount on a point is kept, which the loop checks against every later line.
    for (size_t j = i + 1; j < mounts.size(); ++j)
      hidden = hidden || mounts[j].point == m.point;
    if (hidden) continue;
    // "/" is listed only for an effective user id of 0.
    if (m.point == "/" && !root) continue;
    struct stat st;
    if (stat(m.point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (access(m.point.c_str(), R_OK | X_OK) != 0) continue;
    // "/mnt/data" is named "data", "/" is named "Root".
    std::string name = m.point == "/" ? "Root" : m.point.substr(m.point.rfind('/') + 1);
    addDrive(drives, name, m.point, kindOf(m));
  }
  return drives;
}

}  // namespace fops

// Recursive removal, copy and move of folders.
//
// Trees are walked through descriptors (openat/unlinkat with O_NOFOLLOW), so a folder that is
// swapped for a symlink while we work never leads the walk outside the tree.

#include <plat/File.h>
#include <plat/FileAt.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/path.h>

namespace plat {

namespace {

// With O_DIRECTORY and O_NOFOLLOW, opening a name that is a symlink fails instead of entering its
// target.
constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Removes everything below the folder open as fd (taken over); failures are skipped.
void removeContents(int fd) {
  // On success fdopendir takes over fd and closedir releases it; on failure fd is closed here.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    int parent = dirfd(dir);
    // Each name is first unlinked as a file. EISDIR or EPERM, which unlink gives for a folder,
    // leads to emptying it and removing it as a folder; any other error skips the name.
    if (unlinkat(parent, e->d_name, 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    int child = openat(parent, e->d_name, kDirOpenFlags);
    if (child >= 0) removeContents(child);
    // A folder that could not be fully emptied stays, and the failure is ignored.
    unlinkat(parent, e->d_name, AT_REMOVEDIR);
  }
  closedir(dir);
}

// Removes a file, a symlink or a whole folder; false with errno set when it is still there.
bool removeTree(const char* path) {
  return removeTreeAt(AT_FDCWD, path);
}

// A failed step of a copy or move, with its errno.
struct OpFailed {
  int err;
};

// The default argument reads errno at the call, right after the failing step.
[[noreturn]] void fail(int err = errno) {
  throw OpFailed{err};
}

// Copies until end of input with copy_file_range, up to 1 GiB per call. It falls back to read and
// write for good when that call is refused with EXDEV, EINVAL, ENOSYS or EOPNOTSUPP. An EINTR
// repeats the step; any other error throws OpFailed.
void copyData(int in, int out) {
  bool useRange = true;
  for (;;) {
    ssize_t n;
    if (useRange) {
      n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        useRange = false;  // the offsets have not moved: go on with plain reads and writes
        continue;
      }
    } else {
      char buf[65536];
      n = read(in, buf, sizeof buf);
      // Writes until all n bytes read are out, repeating after EINTR.
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = write(out, buf + done, n - done);
        if (w < 0 && errno != EINTR) fail();
        if (w > 0) done += w;
      }
    }
    // Zero from either path means end of input.
    if (n == 0) return;
    if (n < 0 && errno != EINTR) fail();
  }
}

// The copy is created as 0600 and gets the source's permission bits only after the data is in.
// Times are copied last, and a failure there is ignored. A symlink at the destination makes the
// O_NOFOLLOW open fail with ELOOP; it is then deleted and the open tried once more, so the copy
// never writes through it.
void copyFile(const char* from, const char* to, const struct stat& st) {
  Handle in(open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) fail();
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  Handle out(open(to, flags, 0600));
  if (!out.valid() && errno == ELOOP && unlink(to) == 0) out.reset(open(to, flags, 0600));
  if (!out.valid()) fail();
  copyData(in.fd(), out.fd());
  if (fchmod(out.fd(), st.st_mode & 0777) != 0) fail();
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(out.fd(), times);
}

// Recurses by path with lstat, so symlinks are copied as links and not followed. Folders are made
// 0700, an existing folder is merged into, and a symlink already at the destination is replaced
// once. Devices, pipes and sockets throw EINVAL.
void copyTree(const char* from, const char* to) {
  struct stat st;
  if (lstat(from, &st) != 0) fail();
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(to, 0700) != 0 && !(errno == EEXIST && dirExists(to))) fail();
    DIR* dir = opendir(from);
    if (!dir) fail();
    std::string src(from), dst(to);
    src += '/';
    dst += '/';
    size_t srcLen = src.size(), dstLen = dst.size();
    try {
      while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // Cuts both buffers back to their folder prefix before adding the entry name: from "a"
        // this gives "a/x", then "a/y".
        src.resize(srcLen);
        dst.resize(dstLen);
        copyTree((src += e->d_name).c_str(), (dst += e->d_name).c_str());
      }
    } catch (...) {
      closedir(dir);
      throw;
    }
    closedir(dir);
    // Applied after the contents, so a source folder without write permission still lets its copy
    // be filled; the result is not checked.
    chmod(to, st.st_mode & 0777);
  } else if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX + 1];
    ssize_t n = readlink(from, target, PATH_MAX);
    if (n < 0) fail();
    target[n] = 0;
    if (symlink(target, to) != 0) {
      if (errno != EEXIST || unlink(to) != 0 || symlink(target, to) != 0) fail();
    }
  } else if (S_ISREG(st.st_mode)) {
    copyFile(from, to, st);
  } else {
    fail(EINVAL);  // devices, pipes and sockets are not copied
  }
}

// Copy and move put the source into an existing folder, else use "to" as its new name.
std::string destinationOf(const char* from, const char* to) {
  // Example: from "docs/report/" into an existing folder "backup" gives "backup/report"; when to
  // is not a folder, to itself is the destination.
  if (!dirExists(to)) return to;
  std::string src(from);
  // Trailing slashes are stripped so the last name is not empty; a lone "/" is kept.
  while (src.size() > 1 && src.back() == '/')
    src.pop_back();
  size_t slash = src.rfind('/');
  return joinPath(to, slash == std::string::npos ? src.c_str() : src.c_str() + slash + 1).c_str();
}

// True when dest is the folder "from" itself or lies inside it: such a copy would never end.
bool isInside(const char* from, const std::string& dest) {
  // Resolves the source and the destination's parent with realpath, adds the destination's last
  // name, and compares the two strings. Comparing with base + "/" keeps /a/bc from counting as
  // inside /a/b. When either path cannot be resolved, the result is false.
  size_t slash = dest.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
  std::string name = slash == std::string::npos ? dest : dest.substr(slash + 1);
  char* src = realpath(from, nullptr);
  char* parent = realpath(dir.c_str(), nullptr);
  bool inside = false;
  if (src && parent) {
    std::string base(src);
    std::string target(parent);
    if (target.back() != '/') target += '/';
    target += name;
    inside = target == base || target.compare(0, base.size() + 1, base + "/") == 0;
  }
  free(src);
  free(parent);
  return inside;
}

// System errors from making the parents become OpFailed with the same code.
void createParent(const std::string& path) {
  try {
    String parent = dirName(path.c_str());
    mkDirs(parent.c_str());
  } catch (const SystemException& e) {
    fail(e.errorCode);
  }
}

// Rename uses to exactly as given, with no destination-folder lookup and no parent creation. Copy
// and move resolve the destination, make its parent folders, and refuse to put a folder inside
// itself. Move tries a plain rename first.
void copyOrMove(const char* from, const char* to, int op) {
  if (!to) fail(EINVAL);
  struct stat st;
  if (lstat(from, &st) != 0) fail();
  if (op == FileOpRename) {
    if (rename(from, to) != 0) fail();
    return;
  }
  std::string dest = destinationOf(from, to);
  createParent(dest);
  // Runs after createParent, so realpath can resolve the destination's parent.
  if (S_ISDIR(st.st_mode) && isInside(from, dest)) fail(EINVAL);
  if (op == FileOpMove) {
    if (rename(from, dest.c_str()) == 0) return;
    // Another file system, or a folder of that name to merge into: copy, then delete.
    if (errno != EXDEV && errno != ENOTEMPTY && errno != EEXIST) fail();
  }
  copyTree(from, dest.c_str());
  // The source is removed only after the whole copy has succeeded.
  if (op == FileOpMove && !removeTree(from)) fail();
}

}  // namespace

// Looks at name without following a link: a file or symlink is unlinked, and a folder is emptied
// as far as possible and then removed. The result and errno come from the final unlink.
bool removeTreeAt(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0;
  int fd = openat(dirFd, name, kDirOpenFlags);
  if (fd >= 0) removeContents(fd);
  return unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

namespace {

// What name is, not following a link; false when it is not there (errno ENOENT) or not known.
bool nodeAt(int dirFd, const char* name, struct stat& st) {
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the node is the regular file own names.
bool isOwn(const struct stat& st, const FileIdentity& own) {
  // An unknown identity never matches, whatever the node is.
  return own.known && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == own.dev &&
         uint64_t(st.st_ino) == own.ino;
}

}  // namespace

// Creates name + ".tmp" exclusively with kFileMode. A leftover regular file at that name owned by
// the effective user is deleted and creation is tried once more; a symlink or another user's file
// there makes it fail.
int tryCreateTempFileAt(int dirFd, const char* name) {
  const std::string tmp = std::string(name) + ".tmp";
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirFd, tmp.c_str(), flags, kFileMode);
  struct stat st;
  if (fd < 0 && errno == EEXIST && nodeAt(dirFd, tmp.c_str(), st) && S_ISREG(st.st_mode) &&
      st.st_uid == geteuid()) {
    unlinkat(dirFd, tmp.c_str(), 0);
    fd = openat(dirFd, tmp.c_str(), flags, kFileMode);
  }
  return fd;
}

// Replaces only a regular file or nothing; anything else at name gives EEXIST. renameat swaps the
// new file in atomically.
bool tryReplaceFileAt(int dirFd, const char* tmp, const char* name) {
  struct stat st;
  if (nodeAt(dirFd, name, st) && !S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return false;
  }
  return renameat(dirFd, tmp, dirFd, name) == 0;
}

// A name that is already absent counts as removed, also when it disappears between the check and
// the unlink; a non-regular node is refused with EEXIST.
bool tryRemoveFileAt(int dirFd, const char* name) {
  struct stat st;
  if (!nodeAt(dirFd, name, st)) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return false;
  }
  return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
}

// Returns an identity with known false for a negative or unreadable descriptor.
FileIdentity fileIdentity(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return FileIdentity();
  return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), true};
}

// Removes the name only while it is still the same device and inode as own; anything else put at
// that name is left, with EEXIST.
bool tryRemoveOwnFileAt(int dirFd, const char* name, const FileIdentity& own) {
  struct stat st;
  if (!nodeAt(dirFd, name, st)) return errno == ENOENT;
  if (!isOwn(st, own)) {
    errno = EEXIST;
    return false;
  }
  return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
}

// RENAME_NOREPLACE makes the rename fail instead of overwriting an existing to. When from is not
// the file own names, the result is false with ENOENT.
bool tryRenameOwnFileAt(int dirFd, const char* from, const char* to, const FileIdentity& own) {
  struct stat st;
  if (!nodeAt(dirFd, from, st)) return false;
  if (!isOwn(st, own)) {
    errno = ENOENT;
    return false;
  }
  return renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0;
}

bool emptyFolderAt(int dirFd) {
  // Opens "." afresh so that closedir closes this descriptor and not the caller's dirFd; ownership
  // passes to the DIR once fdopendir succeeds.
  Handle own(openat(dirFd, ".", kDirOpenFlags));
  DIR* dir = own.valid() ? fdopendir(own.fd()) : nullptr;
  if (!dir) return false;
  own.release();
  bool empty = true;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const int parent = dirfd(dir);
    struct stat st;
    if (!nodeAt(parent, e->d_name, st)) continue;  // gone meanwhile
    bool removed = false;
    // Only regular files of the effective user and folders that could be fully emptied are
    // removed. Symlinks, other users' files and other nodes stay and make the result false, while
    // entries gone in the meantime do not.
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      removed = unlinkat(parent, e->d_name, 0) == 0;
    } else if (S_ISDIR(st.st_mode)) {
      Handle child(openat(parent, e->d_name, kDirOpenFlags));
      removed = child.valid() && emptyFolderAt(child.fd()) &&
                unlinkat(parent, e->d_name, AT_REMOVEDIR) == 0;
    }
    if (!removed) empty = false;
  }
  closedir(dir);
  return empty;
}

// Emptying is best effort; the result depends only on the final rmdir. Because of O_NOFOLLOW, a
// symlink at path is not followed into its target.
bool tryRmDir(const char* path, bool recursive) {
  if (recursive) {
    int fd = open(path, kDirOpenFlags);
    if (fd >= 0) removeContents(fd);
  }
  return rmdir(path) == 0;
}

void rmDir(const char* path, bool recursive) {
  if (!tryRmDir(path, recursive)) throw SystemExceptionFmt("rmDir(%s)", errno, path);
}

void shellFileOp(const char* from, const char* to, int op) {
  if (op == FileOpDelete) {
    // errno here is still the one removeTree left when it failed.
    if (!removeTree(from)) throw Exception("Cannot delete file (%s): 0x%x", from, errno);
    return;
  }
  const char* verb = op == FileOpCopy ? "copy" : op == FileOpRename ? "rename" : "move";
  // Any other op does nothing.
  if (op != FileOpMove && op != FileOpCopy && op != FileOpRename) return;
  try {
    copyOrMove(from, to, op);
  } catch (const OpFailed& f) {
    throw Exception("Cannot %s file (from:%s to:%s): 0x%x", verb, from, to ? to : "<none>", f.err);
  }
}

}  // namespace plat

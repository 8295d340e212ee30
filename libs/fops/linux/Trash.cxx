// Deleting to the freedesktop trash: the item moves into Trash/files and its Trash/info file
// records where it came from, so a file manager can put it back. The info file is made first,
// with O_EXCL, to claim the name.

#include <fops/linux/LocalFs.h>

#include <fops/FopsTexts.h>

#include <io/Endpoint.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/KnownFolder.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace fops {

namespace {

constexpr int kMaxTrashNumber = 100000;

// The path with each element percent-encoded, the separators kept, as the trash wants it.
std::string encodePath(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out += io::percentEncode(path.substr(start, slash - start).c_str(), true).c_str();
    if (slash < path.size()) out += '/';
    start = slash + 1;
  }
  return out;
}

int openDirIn(int at, const char* name) {
  if (mkdirat(at, name, 0700) != 0 && errno != EEXIST) return -1;
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Moves name (in the folder parent) into the trash folder trash; the errno of the failure, 0
// on success.
int trashInto(const std::string& trash, int parent, const char* name, const std::string& full) {
  if (!plat::tryMkDir(trash.c_str()) && errno != EEXIST) return errno;
  plat::Handle top(open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid()) return errno;
  plat::Handle files(openDirIn(top.fd(), "files"));
  plat::Handle info(openDirIn(top.fd(), "info"));
  if (!files.valid() || !info.valid()) return errno;
  for (int attempt = 0; attempt < 3; ++attempt) {
    plat::String chosen;
    try {
      chosen = plat::uniqueFileName(name, ".", "", kMaxTrashNumber, [&](const char* candidate) {
        return existsAt(files.fd(), candidate) ||
               existsAt(info.fd(), (std::string(candidate) + ".trashinfo").c_str());
      });
    } catch (const plat::SystemException& e) {
      return e.errorCode;
    } catch (const plat::Exception&) {
      return EEXIST;
    }
    std::string infoName = std::string(chosen.c_str()) + ".trashinfo";
    plat::Handle infoFd(openat(info.fd(), infoName.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!infoFd.valid()) {
      if (errno == EEXIST) continue;  // another deleter took it: choose again
      return errno;
    }
    char date[32];
    time_t now = time(nullptr);
    struct tm local;
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", localtime_r(&now, &local));
    std::string text = "[Trash Info]\nPath=" + encodePath(full) + "\nDeletionDate=" + date + "\n";
    bool written = write(infoFd.fd(), text.data(), text.size()) == ssize_t(text.size());
    if (written && renameat2(parent, name, files.fd(), chosen.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    int err = written ? errno : EIO;
    unlinkat(info.fd(), infoName.c_str(), 0);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// The mount point that holds path (longest match in /proc/self/mountinfo).
std::string mountPointOf(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string best = "/";
  for (std::string line; std::getline(in, line);) {
    size_t p = 0;
    for (int field = 0; field < 4 && p != std::string::npos; ++field)
      p = line.find(' ', p + 1);
    if (p == std::string::npos) continue;
    size_t e = line.find(' ', p + 1);
    std::string point = line.substr(p + 1, e - p - 1);
    if (point.find('\\') != std::string::npos) continue;  // escaped names: not worth the risk
    std::string withSlash = point == "/" ? point : point + "/";
    if (path.compare(0, withSlash.size(), withSlash) == 0 && point.size() > best.size())
      best = point;
  }
  return best;
}

}  // namespace

void moveToTrash(const OsPath& path) {
  ParentDir parent = openParentBeneath(path, "Cannot delete file (%s)");
  const std::string full = path.full().c_str();
  struct stat st;
  if (fstatat(parent.dir.fd(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw plat::SystemExceptionFmt("Cannot delete file (%s)", errno, full.c_str());
  std::string home = plat::getKnownFolderPath(plat::KnownFolder::LocalAppData).c_str();
  int err = trashInto(home + "/Trash", parent.dir.fd(), parent.name.c_str(), full);
  if (err == EXDEV) {
    // Another file system: its own trash at the top, made for this user when missing.
    std::string top = mountPointOf(full);
    std::string trash = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(getuid());
    err = trashInto(trash, parent.dir.fd(), parent.name.c_str(), full);
    if (err != 0) {
      // No trash on that file system (read-only top, say): removed for good, as the shell
      // does where a volume has no recycle bin.
      logs::localDirActions.info("No trash for %s (%s): deleting it", full.c_str(), strerror(err));
      err = plat::removeTreeAt(parent.dir.fd(), parent.name.c_str()) ? 0 : errno;
    }
  }
  if (err != 0) throw plat::SystemExceptionFmt("Cannot delete file (%s)", err, full.c_str());
}

}  // namespace fops

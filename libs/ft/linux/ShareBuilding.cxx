// Share building from the local file system.

#include <ft/Extension.h>
#include <ft/UploadManager.h>
#include <ft/linux/FileProxyPosixFile.h>

#include <plat/DirIterator.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/LogSrc.h>
#include <plat/path.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace ft {

namespace {

// The function-local static creates the log source on first use, so it exists before any walk logs
// through it.
plat::LogSrc& vlog() {
  static plat::LogSrc log("ShareBuilding");
  return log;
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// False when the directory was entered before in this walk.
bool firstVisit(const char* dir, Visited& visited) {
  struct stat st;
  if (::stat(dir, &st) != 0) throw plat::SystemExceptionFmt("stat(%s)", errno, dir);
  // Device and inode identify the folder whatever path reached it; insert's second is false for a
  // pair already in the set.
  return visited.insert({st.st_dev, st.st_ino}).second;
}

void walk(const char* localDir, const std::string& shareName, UploadManager::Files& list,
          Visited& visited) {
  if (!firstVisit(localDir, visited)) {
    vlog().info("%s: entered already, not again", localDir);
    return;
  }
  plat::DirIterator it(localDir, "*", true);
  while (const char* name = it.next()) {
    const std::string path = it.path();
    const std::string itemName = shareName + "/" + name;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0)
      throw plat::SystemExceptionFmt("stat(%s)", errno, path.c_str());
    const bool link = S_ISLNK(lst.st_mode);
    struct stat st = lst;
    // lstat tells whether the entry is a link; st then describes what the link points to, so a
    // link to a folder is listed as a folder.
    if (link && ::stat(path.c_str(), &st) != 0) {
      // A dangling link has nothing to send.
      vlog().info("%s: link to nothing, left out", path.c_str());
      continue;
    }
    if (!plat::isFileOrFolder(st.st_mode)) {
      vlog().info("%s: no regular file, left out", path.c_str());
      continue;
    }
    auto entry = std::make_unique<FileProxyPosixFile>(path.c_str(), itemName.c_str(),
                                                      FileProxyPosixFile::FromListing{});
    const bool dir = entry->isDirectory();
    list.push_back(std::move(entry));
    // A linked folder is listed but not descended into, so the walk never follows a link into
    // another tree. A folder reached twice by real paths is stopped by firstVisit.
    if (dir && !link) walk(path.c_str(), itemName, list, visited);
  }
}

// Whether path lies inside (or is) dir, comparing whole components.
bool isInside(const plat::String& dir, const plat::String& path) {
  const size_t n = strlen(dir.c_str());
  if (strncmp(dir.c_str(), path.c_str(), n) != 0) return false;
  const char next = path.c_str()[n];
  // Example: dir "/a/b" matches "/a/b" and "/a/b/c" but not "/a/bc"; dir "/" ends in a slash, so
  // it holds every absolute path.
  return next == '\0' || next == '/' || (n > 0 && dir.c_str()[n - 1] == '/');
}

}  // namespace

void UploadManager::addPath(const char* localPath, const char* shareName, Files& list) {
  struct stat st;
  if (::stat(localPath, &st) != 0) throw plat::SystemExceptionFmt("stat(%s)", errno, localPath);
  // A device, FIFO or socket named directly is refused with ENXIO, the same code openStream gives
  // for one found later.
  if (!plat::isFileOrFolder(st.st_mode))
    throw plat::SystemExceptionFmt("open(%s)", ENXIO, localPath);
  auto entry = std::make_unique<FileProxyPosixFile>(localPath, shareName);
  const bool dir = entry->isDirectory();
  list.push_back(std::move(entry));
  // Unlike entries inside a walk, a top-level link to a folder is followed, since stat resolved
  // it.
  if (dir) addDirectory(localPath, shareName, list);
}

void UploadManager::addDirectory(const char* localDir, const char* shareName, Files& list) {
  Visited visited;
  walk(localDir, shareName, list, visited);
}

uint32_t UploadManager::addShellItems(const std::vector<plat::String>& items,
                                      std::vector<plat::String>* pathList) {
  // Entries are gathered before beginShare, so an addPath that throws leaves no share half begun.
  Files list;
  std::vector<plat::String> paths;
  for (const plat::String& item : items) {
    const plat::String name = plat::baseName(item.c_str());
    addPath(item.c_str(), name.c_str(), list);
    paths.push_back(plat::normalisePath(item.c_str()));
  }
  // An empty items list begins no share and returns 0.
  if (list.empty()) return 0;
  const uint32_t id = beginShare(0, 1);
  for (auto& entry : list)
    addFile(std::move(entry));
  if (pathList) {
    for (const plat::String& path : paths) {
      bool listed = false;
      for (const plat::String& have : *pathList)
        listed = listed || isInside(have, path);
      if (!listed) pathList->push_back(path);
    }
  }
  endShare();
  ext->advertiseShare(this);
  return id;
}

}  // namespace ft

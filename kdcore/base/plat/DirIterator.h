// One directory listing in progress.

#pragma once

#include <dirent.h>

#include <string>

namespace plat {

class DirIterator {
 public:
  // Lists the entries of dir whose names match the shell pattern (fnmatch, "*" for all).
  // A folder that cannot be opened throws SystemException "FindFirstFile" when throwOnError
  // is set; otherwise the listing is simply empty.
  DirIterator(const char* dir, const char* pattern, bool throwOnError);
  ~DirIterator();
  DirIterator(const DirIterator&) = delete;
  DirIterator& operator=(const DirIterator&) = delete;

  // The next entry's name ("." and ".." are skipped), or null at the end; valid until the next
  // call. A failing read throws SystemException "FindNextFile".
  const char* next();

  // Of the current entry: its full path, and whether it is a folder (a symlink is not).
  const char* path() const { return path_.c_str(); }
  bool isDirectory() const { return isDirectory_; }

 private:
  DIR* dir_ = nullptr;
  std::string pattern_;
  std::string path_;  // the folder and its separator, then the current name
  size_t nameStart_ = 0;
  bool isDirectory_ = false;
};

}  // namespace plat

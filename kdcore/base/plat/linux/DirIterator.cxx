/*
 * Lists the entries of one directory that match a shell-style pattern, using opendir and readdir,
 * filtering with fnmatch and skipping "." and "..". path_ holds the directory with a trailing
 * slash, and each call to next overwrites the name part and returns a pointer to it, which is
 * valid until the next call.
 */
#include <plat/DirIterator.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <plat/Exception.h>

namespace plat {

DirIterator::DirIterator(const char* dir, const char* pattern, bool throwOnError)
    : pattern_(pattern ? pattern : "*"), path_(dir) {
  dir_ = opendir(dir);
  // Without throwOnError, a directory that fails to open simply makes next return null.
  if (!dir_ && throwOnError) throw SystemException("FindFirstFile", errno);
  // The trailing slash makes nameStart_ the place where each name is written; an empty dir stays
  // empty.
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  nameStart_ = path_.size();
}

DirIterator::~DirIterator() {
  if (dir_) closedir(dir_);
}

const char* DirIterator::next() {
  if (!dir_) return nullptr;
  for (;;) {
    // errno is cleared because readdir returns null both at the end and on error, and only errno
    // tells them apart.
    errno = 0;
    struct dirent* e = readdir(dir_);
    if (!e) {
      if (errno) throw SystemException("FindNextFile", errno);
      return nullptr;
    }
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // With flags 0, '*' also matches names starting with a dot.
    if (fnmatch(pattern_.c_str(), name, 0) != 0) continue;
    path_.resize(nameStart_);
    path_ += name;
    if (e->d_type != DT_UNKNOWN) {
      isDirectory_ = e->d_type == DT_DIR;
    } else {
      struct stat st;
      // Used when the file system gives no type. AT_SYMLINK_NOFOLLOW means a symbolic link to a
      // directory does not count as a directory.
      isDirectory_ =
          fstatat(dirfd(dir_), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    return path_.c_str() + nameStart_;
  }
}

}  // namespace plat

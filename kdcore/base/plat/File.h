// File-system layer: existence, sizes and times, descriptors and streams, renaming and removal,
// directories, unique names.
//
// Paths are UTF-8. Throwing and non-throwing forms come in pairs: the plain name throws
// plat::SystemException with errno as its code, the "try" form returns false and leaves errno.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <plat/String.h>

namespace plat {

// Files and folders are created for the current user only: logs and state hold personal data.
constexpr int kFileMode = 0600;
constexpr int kDirMode = 0700;

// Existence, size and time.
bool pathExists(const char* path);  // something is there, a dangling symlink included
bool fileExists(const char* path);  // false when missing; other failures throw
bool dirExists(const char* path);
int64_t fileGetSize(const char* path);  // 0 for a folder
int64_t fileGetTime(const char* path);  // last write, 100-ns ticks since 1601 UTC
int64_t fileSize(FILE* file);

void chDir(const char* path);
bool tryChDir(const char* path);

// Descriptors are close-on-exec; oflag takes the O_* flags of open(2).
int tryFileOpenFd(const char* path, int oflag, int pmode = kFileMode);
int fileOpenFd(const char* path, int oflag, int pmode = kFileMode);
// An existing regular file opened for reading, and nothing else: a FIFO or a device is never
// waited on (opened non-blocking, looked at with fstat before anything is read), and a symlink
// as the last element is followed only when followLinks says so (ELOOP otherwise). The
// descriptor reads blocking. -1 with errno: EISDIR for a folder, ENXIO for anything else that is
// no regular file.
int tryOpenRegularFile(const char* path, bool followLinks = false);
// The same for a path the caller resolves its own way (beneath a folder, say): open is called
// with the open(2) flags to use (O_NOFOLLOW among them unless followLinks) and gives a
// close-on-exec descriptor, or -1 with errno. What it names is looked at through O_PATH before
// anything opens it for reading, so a device is never opened at all.
int tryOpenRegularFileWith(const std::function<int(int flags)>& open, bool followLinks);
// What a listing for a viewer shows: regular files and folders. A FIFO or a device is neither
// data with a size nor a folder to enter.
bool isFileOrFolder(mode_t mode);
FILE* fileOpen(const char* path, int oflag, const char* mode, int pmode = kFileMode);

// Up to len bytes; EndOfStream "End of file" at the end.
int fileRead(FILE* file, void* buf, int len);
void fileSeek(FILE* file, int64_t offset, int origin);
bool tryFileSeek(FILE* file, int64_t offset, int origin);
int64_t fileTell(FILE* file);
int64_t tryFileTell(FILE* file);
void fileTruncate(FILE* file, int64_t size);  // keeps the position

bool tryFileRemove(const char* path);
void fileRemove(const char* path);
// Replaces an existing "to" atomically: at no moment is neither file there.
void fileRename(const char* from, const char* to);
bool tryFileRename(const char* from, const char* to);

// Recursive copy, move, delete or rename of a file or a folder. Copy and move put the source
// into "to" when that is an existing folder, else make "to" its new name; existing files are
// replaced and missing folders created. "to" is ignored for a delete.
enum FileOp { FileOpMove = 1, FileOpCopy = 2, FileOpDelete = 3, FileOpRename = 4 };
void shellFileOp(const char* from, const char* to, int op);

// Owner becomes the current user with mode 0600 (0700 for a folder). The descriptor is used
// when given (>= 0); otherwise, or when that fails, the path is opened without following a
// symlink.
void restrictFileToUser(int fd, const char* path);
void restrictFileToUser(FILE* file, const char* path);

// Directories.
// True when created; false when a folder is already there (restricted to the user when both
// flags are set); anything else throws "mkDir(%s)".
bool mkDir(const char* path, bool privateDir = true, bool restrictExisting = false);
bool tryMkDir(const char* path);
bool mkDirs(const char* path, bool privateDir = true, bool restrictExisting = false);

constexpr uid_t kAnyOwner = static_cast<uid_t>(-1);
// A folder that only the owner may use, for the service (owner root, 0700).
bool mkDirSecure(const char* path);
// Creates path with exactly mode (< 0: the default, nothing applied to an existing folder) and
// owner (kAnyOwner: not checked). An existing folder of the right owner is kept and given the
// mode; anything else there (a file, a symlink, a folder of another owner) is moved aside to
// path + ".bad" first. True when the folder was created.
bool mkDirWithSecurity(const char* path, int mode, uid_t owner);

bool tryRmDir(const char* path, bool recursive);
void rmDir(const char* path, bool recursive);

// dir, a '/' unless dir is empty or ends with one, then name.
String joinPath(const char* dir, const char* name);
String findFileInDirs(const std::vector<String>& dirs, const char* name);
// Depth first, folders before names; symlinked folders are not entered.
String findFileRecursive(const char* dir, const char* name);
// The first of dir/name, dir/base<sep>1<suffix>.ext ... up to maxNumber that does not exist.
String uniqueFileName(const char* dir, const char* name, const char* sep, const char* suffix,
                      int maxNumber);

// The path an open descriptor refers to; null when unknown.
String fileNameByHandle(int fd);

}  // namespace plat

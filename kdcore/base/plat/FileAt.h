// File-system steps relative to an open folder, for code that resolves untrusted names beneath
// a folder it holds open rather than by path.

#pragma once

#include <cstdint>
#include <functional>

#include <plat/String.h>

namespace plat {

// Removes the file, symlink or whole folder name in the folder open as dirFd, never following a
// link; false with errno set when it is still there.
bool removeTreeAt(int dirFd, const char* name);

// Replacing a file by rename and removing files touch regular files only: a link, a device, a
// FIFO or a folder where a file is expected is not the program's, and stays as it is.

// Creates name + ".tmp" in the folder open as dirFd for writing, private to the user, and only
// as a new file: a regular file of this user there (what an interrupted save leaves) is removed
// first, anything else fails with EEXIST. -1 with errno on failure.
int tryCreateTempFileAt(int dirFd, const char* name);
// Renames tmp over name in the folder, unless name is there and no regular file (EEXIST).
bool tryReplaceFileAt(int dirFd, const char* tmp, const char* name);
// Removes name when it is a regular file; true when none is there afterwards. Anything else
// stays: false with errno EEXIST.
bool tryRemoveFileAt(int dirFd, const char* name);
// Which file a descriptor has open, to tell later whether a name still stands for it.
struct FileIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool known = false;
};
FileIdentity fileIdentity(int fd);
// Removes name in the folder open as dirFd only while it is the file own names: a temporary file
// of the program, not whatever may have taken its name since. True when it was removed or is
// gone; false with errno EEXIST when something else is there.
bool tryRemoveOwnFileAt(int dirFd, const char* name, const FileIdentity& own);
// Gives the file own names, from, the name to in the same folder, never over anything there
// (EEXIST); false with ENOENT when from no longer names that file.
bool tryRenameOwnFileAt(int dirFd, const char* from, const char* to, const FileIdentity& own);
// Removes this user's regular files in the folder and below, and the folders left empty; other
// nodes and the folders holding them stay. True when the folder is empty afterwards.
bool emptyFolderAt(int dirFd);

// tryOpenRegularFile (File.h) for name in the folder open as dirFd.
int tryOpenRegularFileAt(int dirFd, const char* name, bool followLinks = false);

// The name uniqueFileName (File.h) would choose, where taken says whether a candidate is in use:
// name, else base<sep>1<suffix>.ext ... up to maxNumber; "Too many files with same name" after.
String uniqueFileName(const char* name, const char* sep, const char* suffix, int maxNumber,
                      const std::function<bool(const char* candidate)>& taken);

}  // namespace plat

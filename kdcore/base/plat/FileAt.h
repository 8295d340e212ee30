// File-system steps relative to an open folder, for code that resolves untrusted names beneath
// a folder it holds open rather than by path.

#pragma once

#include <functional>

#include <plat/String.h>

namespace plat {

// Removes the file, symlink or whole folder name in the folder open as dirFd, never following a
// link; false with errno set when it is still there.
bool removeTreeAt(int dirFd, const char* name);

// tryOpenRegularFile (File.h) for name in the folder open as dirFd.
int tryOpenRegularFileAt(int dirFd, const char* name, bool followLinks = false);

// The name uniqueFileName (File.h) would choose, where taken says whether a candidate is in use:
// name, else base<sep>1<suffix>.ext ... up to maxNumber; "Too many files with same name" after.
String uniqueFileName(const char* name, const char* sep, const char* suffix, int maxNumber,
                      const std::function<bool(const char* candidate)>& taken);

}  // namespace plat

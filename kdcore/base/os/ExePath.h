// The program's own file and files beside it.

#pragma once

#include <plat/String.h>

#include <sys/types.h>

namespace os {

// The file of the executable or shared library that holds address; the program itself for
// null. Throws SystemException "GetModuleFileName".
plat::String getModuleFileNameOf(const void* address);
// The executable a running process was started from; throws SystemException
// "QueryFullProcessImageName".
plat::String getProcessImageName(pid_t pid);

// Without a name, the program's own full path. With one: an absolute name when the file exists;
// a relative one beside the program; else, with useSearchPath and a plain file name, the first
// match on $PATH (none throws SystemException "SearchPath"). Null when nothing was found, or
// SystemException(name, ENOENT) with mustExist.
plat::String getModuleFileName(const char* name, bool mustExist, bool useSearchPath);
// The folder of the program.
plat::String getModuleDir();

// Keeps the program's file open for the life of the process and checks that it is still the
// running image; throws "Cannot open exe file" or "Exe file names do not match: '%s' != '%s'".
void lockOwnExeFile();

}  // namespace os

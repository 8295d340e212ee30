// The operating system's side of the log file destination (implemented in linux/).

#pragma once

#include <cstdio>

namespace plat::sys {

// In a process running as root: the folder and every folder above it belong to root, and none
// can be changed by another user (sticky folders above it excepted); of a folder not made yet,
// the part that exists. Throws plat::Exception "Log folder %s can be changed by other users"
// otherwise. Nothing for other processes, whose folders are their own.
void checkLogFolder(const char* dir);

// Opens path for writing: a new regular file created private to the user, or an earlier log
// that isOwnLog recognises (given its descriptor open for reading) truncated; an empty file of
// the user, a character device or a FIFO for appending as it is. Any other file is someone's
// own and refused, as are a symlink and anything else. Throws plat::Exception.
FILE* openLogFile(const char* path, bool (*isOwnLog)(int fd));

// From now on descriptor 2 and stderr (unbuffered) write into file. The first call keeps the
// standard error the process started with (close-on-exec).
void captureStderr(FILE* file);
// The standard error the process started with: descriptor 2 until it is captured, then the one
// kept; -1 when it could not be kept.
int startupStderrFd();

}  // namespace plat::sys

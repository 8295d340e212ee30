// Path names as text: normalising, splitting and checking them, and making file names safe.
// Nothing here touches the file system.
//
// Paths are POSIX paths: '/' is the only separator and the root; a path that starts with '/'
// is absolute, every other path is relative. Every result is a new text.

#pragma once

#include <plat/String.h>

namespace plat {

// Runs of '/' fold to one, trailing separators go, "." components go and ".." removes the
// component before it where there is one ("a/.." is "."; "/.." is "/"; "../a" stays). The empty
// path is ".". Normalising a normalised path changes nothing.
String normalisePath(const char* path);

// The last component of the normalised path ("/" for the root, "." for a relative path ending
// in ".."), without suffix when suffix is given, shorter than the name and ends it (compared
// without regard to case).
String baseName(const char* path, const char* suffix = nullptr);

// The directory part of the normalised path: "." when there is none, "/" for the root and for
// the root's children; "." gives ".." and a path ending in ".." gets another "/..".
String dirName(const char* path);

bool isAbsolutePath(const char* path);

// False only for the root itself ("/", or only separators); true for every other path.
bool hasParent(const char* path);

// The position just after the root and the separators that follow it.
const char* skipRoot(const char* path);

// A name that is safe as one file name here: '/' and control characters become replacement,
// the empty name becomes one replacement, and "." and ".." (which would name a folder) get a
// "-" appended.
String sanitiseFileName(const char* name, char replacement);

// A received file name made safe both here and on Windows: '\\', ':', '*', '?', '"', '<',
// '>', '|', '/', DEL and control characters become replacement; the name is cut on a UTF-8
// boundary to kMaxSafeNameLength bytes, which leaves room for a " (n)" suffix within NAME_MAX;
// then a name starting with a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case)
// followed by its end or a dot gets a "-" after the device name, a final space or dot becomes
// replacement (so "." and ".." can never name a folder), and the empty name becomes one
// replacement. Checked after the cut, the result is never a device name, and sanitizing it again
// changes nothing.
constexpr int kMaxSafeNameLength = 240;
String sanitizeFileName(const char* name, char replacement);
// The length of the reserved name that the whole of name is ("." or ".."), else 0.
int reservedNameLength(const char* name);

}  // namespace plat

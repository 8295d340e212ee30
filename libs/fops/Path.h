// Root-relative paths of the file-operations protocol: "/" between elements, no leading "/",
// the empty path naming the root. The checks run before anything touches the file system, so
// that no request climbs out of the root or slips a separator into a name.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

namespace fops {

class BadPath : public plat::Exception {
 public:
  explicit BadPath(const char* message) noexcept : plat::Exception(message) {
    setTypeName("BadPath");
  }
};

// Flags of the checks.
enum PathFlags : unsigned {
  NoBackslash = 1,  // an element must not hold a backslash (request paths)
  AllowEmpty = 2,   // empty elements, and so the empty path, pass
};

// Throw BadPath unless the path (or the single element) is acceptable. hadNul says that the
// field on the wire went on after a zero byte where the text ends: no file name holds one, so
// the element it is in is bad text, never the part before it.
void checkPath(const char* path, unsigned flags, bool hadNul = false);
void checkPathElement(const char* name, unsigned flags, bool hadNul = false);

// name inside dir; dir empty or null gives name. Both must be checked values.
plat::String joinPath(const char* dir, const char* name);

// File names here are bytes, the wire carries UTF-8 and the viewer splits at backslashes. A byte
// that is not part of valid UTF-8 travels as one of the code points U+EF80..U+EFFF, a backslash
// as U+EF5C, and a name's own code points of those values are escaped the same way, so every
// name is shown and comes back as the same bytes.
plat::String nameToWire(const char* osName);
plat::String nameFromWire(const char* wireName);

}  // namespace fops

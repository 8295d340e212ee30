// The file-operations path rules: whatever the text, a path that passes the request checks has
// no element that climbs ("." or ".."), no leading "/" and no backslash; every byte string
// survives the wire form of names; and a served folder never turns a path outside it into one
// inside.

#include <fops/LocalFsRoot.h>
#include <fops/Path.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* p = text.c_str();

  try {
    fops::checkPath(p, fops::NoBackslash | fops::AllowEmpty);
    if (p[0] == '/' || std::strchr(p, '\\')) std::abort();
    std::string s = std::string("/") + p + "/";
    if (s.find("/../") != std::string::npos || s.find("/./") != std::string::npos) std::abort();
  } catch (const fops::BadPath&) {
  }

  const plat::String wire = fops::nameToWire(p);
  try {
    fops::checkPathElement(wire.c_str(), fops::NoBackslash | fops::AllowEmpty);
  } catch (const fops::BadPath&) {
    // Only a "/", "." or ".." of the name itself may fail.
    if (!std::strchr(p, '/') && std::strcmp(p, ".") != 0 && std::strcmp(p, "..") != 0) std::abort();
  }
  if (std::strcmp(fops::nameFromWire(wire.c_str()).c_str(), p) != 0) std::abort();

  static fops::LocalFsRoot root("/srv/root");
  try {
    plat::String rel = root.getRelPath(p, true);
    if (std::strncmp(p, "/srv/root/", 10) != 0) std::abort();
    if (std::strcmp(root.getFullPath(rel.c_str()).rel.c_str(), "") == 0 && !rel.empty())
      std::abort();
  } catch (const fops::BadPath&) {
  }
  return 0;
}

// Where the tests find the cloud stand-in: $NB_CLOUD_STANDIN, else shared/cloud beside the
// repository (../shared/cloud from its root).

#pragma once

#include <plat/tests/SourceRoot.h>

#include <cstdlib>
#include <string>

namespace hosted::test {

inline const std::string& cloudFolder() {
  static const std::string folder = [] {
    const char* given = std::getenv("NB_CLOUD_STANDIN");
    return std::string(given && *given ? given : NB_SOURCE_ROOT "/../shared/cloud");
  }();
  return folder;
}

// The Python lines that make the stand-in's modules (bed, package, pki, stun...) importable.
inline std::string cloudImportPath() {
  return "import sys\nsys.path.insert(0, '" + cloudFolder() + "')\n";
}

}  // namespace hosted::test

// The cloud stand-in (its codecs, package writer and HTTPS services) as a peer for the cloud
// client's tests.

#pragma once

#include <plat/tests/Peer.h>

#include <string>

namespace hosted::test {

inline const char* const kStandinDir = "/work/shared/cloud";

// Runs a Python script that can import the stand-in's modules (bed, package, pki...).
inline std::string standinPython(const std::string& script, const std::string& args = {}) {
  return plat::test::python(
      std::string("import sys\nsys.path.insert(0, '") + kStandinDir + "')\n" + script, "", args);
}

}  // namespace hosted::test

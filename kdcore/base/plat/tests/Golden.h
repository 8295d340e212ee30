// Golden files: expected texts kept in tests/golden/ beside the tests.

#pragma once

#include <plat/tests/SourceRoot.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace plat::test {

// The expected text of a golden file (its path relative to the source tree's root); with
// NB_WRITE_GOLDEN set, the file is (re)written from actual first, for reviewing a deliberate
// change with git diff.
inline std::string goldenAt(const std::string& relativePath, const std::string& actual) {
  std::string path = std::string(NB_SOURCE_ROOT) + "/" + relativePath;
  if (std::getenv("NB_WRITE_GOLDEN")) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A golden file of the platform library's tests.
inline std::string golden(const char* name, const std::string& actual) {
  return goldenAt(std::string("kdcore/base/plat/tests/golden/") + name, actual);
}

}  // namespace plat::test

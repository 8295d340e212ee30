// Golden files: expected texts kept in tests/golden/ beside the tests.

#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace plat::test {

// The expected text of a golden file; with NB_WRITE_GOLDEN set, the file is (re)written from
// actual first, for reviewing a deliberate change with git diff.
inline std::string golden(const char* name, const std::string& actual) {
  std::string path = std::string(NB_SOURCE_ROOT) + "/kdcore/base/plat/tests/golden/" + name;
  if (std::getenv("NB_WRITE_GOLDEN")) std::ofstream(path) << actual;
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace plat::test

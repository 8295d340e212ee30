// A private registry for a test: every root moved into a fresh temporary folder.

#pragma once

#include <plat/File.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace os::test {

class RegTestRoot {
 public:
  RegTestRoot() {
    // A fresh folder is private; a root-owned policy tree below must be reachable.
    chmod(root.c_str(), 0755);
    setenv("KANDREL_REGISTRY_ROOT", root.c_str(), 1);
  }
  ~RegTestRoot() { unsetenv("KANDREL_REGISTRY_ROOT"); }

  // The folders of the roots, as the store maps them.
  std::string user() const { return root + "/user"; }
  std::string machine() const { return root + "/machine"; }
  std::string machinePolicy() const { return root + "/policy/machine"; }
  std::string userPolicy() const { return root + "/policy/user/" + std::to_string(geteuid()); }

  // Writes a values file the way an administrator would, creating its folders.
  static void write(const std::string& keyDir, const std::string& text) {
    plat::mkDirs(keyDir.c_str(), false);
    std::ofstream(keyDir + "/values.conf") << text;
  }
  static std::string read(const std::string& keyDir) {
    std::ifstream in(keyDir + "/values.conf");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  plat::test::TempDir dir;
  std::string root = dir.path();
};

}  // namespace os::test

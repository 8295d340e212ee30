// Running a test's helper program as another account. The build tree may lie under a folder
// that only its owner can enter (a checkout in a private folder), which that account could not
// pass: the test runs a copy that every account can reach instead. The programs of the tree link
// their libraries statically, and what else they load comes from the system's folders, so the
// program alone is copied.
#pragma once

#include <plat/tests/TempDir.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace os::test {

class ReachableCopy {
 public:
  // The copy lives in a folder of its own under /tmp, removed with it.
  explicit ReachableCopy(const char* program) : dir_("/tmp") {
    path_ = dir_ / std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, path_);
    chmod(path_.c_str(), 0755);
    chmod(dir_.c_str(), 0755);
  }

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  plat::test::TempDir dir_;
  std::string path_;
};

// argv run as the account nobody (65534, without supplementary groups); needs root. A program
// of the build tree among them must be a ReachableCopy.
inline std::vector<std::string> asNobody(const std::vector<std::string>& argv) {
  std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups", "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace os::test

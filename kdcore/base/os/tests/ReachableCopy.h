// A copy of a test's helper program that every account can run, for tests that start it as
// another account: the build tree may lie under a folder that only its owner can enter (a
// checkout in a private temporary folder), which that account could not pass.
#pragma once

#include <plat/tests/TempDir.h>

#include <filesystem>
#include <string>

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

}  // namespace os::test

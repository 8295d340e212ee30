// Running a test's helper program as another account. The build tree may lie under a folder
// that only its owner can enter (a checkout in a private folder), which that account could not
// pass: the test runs a copy that every account can reach instead. The programs of the tree link
// their libraries statically, and what else they load comes from the system's folders, so the
// program alone is copied. The sanitizers' suppression files, which a sanitized program reads
// at its start and without which it ends at once, are copied beside it, and the sanitizer
// settings name the copies while the copy exists.
#pragma once

#include <plat/tests/TempDir.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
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
    for (const char* var : {"TSAN_OPTIONS", "LSAN_OPTIONS"})
      reachSuppressions(var);
  }
  ~ReachableCopy() {
    for (const auto& [var, value] : saved_)
      setenv(var.c_str(), value.c_str(), 1);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  void reachSuppressions(const char* var) {
    const char* value = getenv(var);
    if (!value) return;
    const std::string options = value;
    const std::string key = "suppressions=";
    size_t at = options.rfind(key, 0) == 0 ? 0 : options.find(":" + key);
    if (at == std::string::npos) return;
    if (at > 0) ++at;  // past the ':'
    const size_t start = at + key.size();
    const size_t end = std::min(options.find(':', start), options.size());
    const std::string copy = dir_ / (std::string(var) + ".supp");
    std::filesystem::copy_file(options.substr(start, end - start), copy);
    chmod(copy.c_str(), 0644);
    saved_.emplace_back(var, options);
    setenv(var, (options.substr(0, start) + copy + options.substr(end)).c_str(), 1);
  }

  plat::test::TempDir dir_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> saved_;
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

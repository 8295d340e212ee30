// A temporary folder for one test, removed with everything in it afterwards.

#pragma once

#include <cstdlib>
#include <string>

#include <plat/File.h>

namespace plat::testing {

class TempDir {
 public:
  explicit TempDir(const char* base = nullptr) {
    std::string tmpl = base ? base : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    tmpl += "/nbtest-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path_ = tmpl;
  }
  ~TempDir() { tryRmDir(path_.c_str(), true); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const char* c_str() const { return path_.c_str(); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace plat::testing

// A temporary folder for one test, removed with everything in it afterwards.

#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <plat/File.h>

namespace plat::test {

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempDir {
 public:
  // A fresh folder in base, else in $TMPDIR or /tmp.
  explicit TempDir(const char* base = nullptr) {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = base ? base : (tmp && *tmp ? tmp : "/tmp");
    tmpl += "/nbtest-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path_ = tmpl;
  }
  ~TempDir() { tryRmDir(path_.c_str(), true); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file of the folder; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(*this / name, std::ios::binary | std::ios::trunc) << bytes;
    return *this / name;
  }
  std::string read(const std::string& name) const { return readFile(*this / name); }

 private:
  std::string path_;
};

}  // namespace plat::test

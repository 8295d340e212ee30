// What the service manager back-ends that keep each service as a unit file in one folder share:
// reaching the manager (changes only as root), a service's existence (its unit file) and the
// reading and writing of its files.

#pragma once

#include <os/ServiceControl.h>

#include <string>
#include <utility>

namespace os {

class UnitFileScmBackend : public ScmBackend {
 public:
  bool open(bool forChanges) final;
  bool exists(const char* name) final;
  void sleep(int ms) final;

 protected:
  explicit UnitFileScmBackend(std::string folder) : folder_(std::move(folder)) {}

  // False (with errno) when the manager does not run here.
  virtual bool reachable() = 0;

  static std::string unitName(const char* name) { return std::string(name) + ".service"; }
  std::string unitPath(const char* name) const { return folder_ + "/" + unitName(name); }
  const std::string& folder() const { return folder_; }

  // plat::SystemException "open" when the file cannot be read.
  static std::string readFile(const std::string& path);
  // Written beside itself and renamed over, readable by all, so that no one reads half of it;
  // plat::SystemException "open" or "write".
  static void writeFile(const std::string& path, const std::string& text);

 private:
  std::string folder_;
};

}  // namespace os

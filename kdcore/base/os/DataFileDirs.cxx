#include <os/DataFileDirs.h>

#include <plat/DString.h>
#include <plat/path.h>

#include <unistd.h>

#include <climits>

namespace os {

std::vector<plat::String> getDataFileDirs() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  plat::String dir = plat::dirName(exe);
  plat::String name = plat::baseName(exe);
  plat::DString share("%s/../share/%s", dir.c_str(), name.c_str());
  std::vector<plat::String> dirs;
  dirs.push_back(dir);
  dirs.push_back(plat::normalisePath(share.c_str()));
  return dirs;
}

}  // namespace os

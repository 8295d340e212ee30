#include <plat/CmdLine.h>

#include <fstream>
#include <iterator>
#include <string>

namespace plat {

void parseProcessCmdLine(std::vector<String>& out, const char* cmdLine) {
  if (cmdLine) {
    parseCmdLine(out, cmdLine);
    return;
  }
  // The kernel keeps the process's argv as NUL-terminated texts, one after the other.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t pos = 0; pos < all.size();) {
    size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(pos, end - pos).c_str());
    pos = end + 1;
  }
}

}  // namespace plat

/*
 * Collects the calling thread's stack as text, one line per frame. Each line has the frame index,
 * the module's file name and the address relative to the module's load base, plus the symbol and
 * its offset when dladdr finds one.
 */
#include <plat/Assertion.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plat {

void getStackTrace(std::vector<String>& lines) {
  void* frames[62];
  // At most 62 frames are captured.
  int count = backtrace(frames, 62);
  // Skip this routine itself and the thread's start.
  for (int i = 1; i < count - 1; ++i) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(frames[i]);
    char line[512] = "";
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_fname) {
      const char* base = strrchr(info.dli_fname, '/');
      base = base ? base + 1 : info.dli_fname;
      // The offset from dli_fbase stays the same wherever the module is loaded.
      strAppendFmtN(
          line, sizeof(line), "%2d %s 0x%llx", i, *base ? base : "unknown",
          static_cast<unsigned long long>(addr - reinterpret_cast<uintptr_t>(info.dli_fbase)));
      if (info.dli_sname) {
        int status = 0;
        // Returns a malloc'd name, or null when the symbol is not a mangled C++ name; the raw name
        // is used then, and free(nullptr) does nothing.
        char* name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        strAppendFmtN(
            line, sizeof(line), " %s+0x%llx", name ? name : info.dli_sname,
            static_cast<unsigned long long>(addr - reinterpret_cast<uintptr_t>(info.dli_saddr)));
        free(name);
      }
    } else {
      strAppendFmtN(line, sizeof(line), "%2d unknown 0x%llx", i,
                    static_cast<unsigned long long>(addr));
    }
    lines.emplace_back(line);
  }
}

}  // namespace plat

// normalisePath: any text gives a normalised path that normalising again leaves unchanged, and
// the path functions built on it agree with it.

#include <plat/path.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* p = text.c_str();  // stops at the first NUL, as the functions do

  const plat::String norm = plat::normalisePath(p);
  const char* n = norm.c_str();
  if (!*n || std::strstr(n, "//") || (norm.length() > 1 && n[norm.length() - 1] == '/'))
    std::abort();
  if (std::strcmp(plat::normalisePath(n).c_str(), n) != 0) std::abort();
  if (plat::isAbsolutePath(p) != plat::isAbsolutePath(n)) std::abort();

  const plat::String base = plat::baseName(p);
  const plat::String dir = plat::dirName(p);
  if (std::strcmp(plat::normalisePath(dir.c_str()).c_str(), dir.c_str()) != 0) std::abort();
  if (std::strchr(base.c_str(), '/') && std::strcmp(base.c_str(), "/") != 0) std::abort();

  const plat::String safe = plat::sanitiseFileName(p, '-');
  const char* s = safe.c_str();
  if (!*s || std::strchr(s, '/') || plat::reservedNameLength(s)) std::abort();
  for (const char* c = s; *c; ++c)
    if (static_cast<unsigned char>(*c) < 32 || *c == 127) std::abort();
  return 0;
}

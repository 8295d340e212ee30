#include <plat/path.h>

#include <strings.h>

#include <cstring>
#include <string>

namespace plat {

namespace {

bool isDot(const char* s, int len) {
  return len == 1 && s[0] == '.';
}
bool isDotDot(const char* s, int len) {
  return len == 2 && s[0] == '.' && s[1] == '.';
}

// Start of the last component of a normalised path whose root is rootLen bytes long.
int lastComponent(const char* p, int len, int rootLen) {
  int i = len;
  while (i > rootLen && p[i - 1] != '/')
    --i;
  return i;
}

}  // namespace

String normalisePath(const char* path) {
  const int n = strLen(path);
  // The result is never longer than the input, except that the empty path becomes ".".
  char* out = new char[n + 2];
  int o = 0;
  const char* p = path;
  if (*p == '/') {
    out[o++] = '/';
    while (*p == '/')
      ++p;
  }
  const int rootLen = o;

  while (*p) {
    const char* start = p;
    while (*p && *p != '/')
      ++p;
    const int len = static_cast<int>(p - start);
    while (*p == '/')
      ++p;

    if (isDot(start, len)) continue;
    if (isDotDot(start, len)) {
      if (o > rootLen) {
        const int last = lastComponent(out, o, rootLen);
        if (!isDotDot(out + last, o - last)) {
          // Remove the previous component with the separator written before it.
          o = last > rootLen ? last - 1 : rootLen;
          continue;
        }
      } else if (rootLen) {
        continue;  // nothing above the root
      }
    }
    if (o > rootLen) out[o++] = '/';
    std::memcpy(out + o, start, len);
    o += len;
  }
  if (o == 0) out[o++] = '.';
  out[o] = '\0';
  return String::adopt(out);
}

String baseName(const char* path, const char* suffix) {
  String norm = normalisePath(path);
  const char* p = norm.c_str();
  const int len = norm.length();
  const int rootLen = p[0] == '/' ? 1 : 0;
  if (len == rootLen) return norm;

  const int last = lastComponent(p, len, rootLen);
  int baseLen = len - last;
  if (!rootLen && isDotDot(p + last, baseLen)) return String(".");
  const int suffixLen = strLen(suffix);
  if (suffix && suffixLen < baseLen && strEndsWithNoCase(p + last, suffix)) baseLen -= suffixLen;
  return String(p + last, baseLen);
}

String dirName(const char* path) {
  String norm = normalisePath(path);
  const char* p = norm.c_str();
  const int len = norm.length();
  const int rootLen = p[0] == '/' ? 1 : 0;
  if (len == rootLen) return norm;

  const int last = lastComponent(p, len, rootLen);
  if (!rootLen) {
    if (isDot(p, len)) return String("..");
    if (isDotDot(p + last, len - last)) {
      char* out = new char[len + 4];
      std::memcpy(out, p, len);
      std::memcpy(out + len, "/..", 4);
      return String::adopt(out);
    }
  }
  int end = last;
  while (end > rootLen && p[end - 1] == '/')
    --end;
  if (end == 0) return String(".");
  return String(p, end);
}

bool isAbsolutePath(const char* path) {
  return path[0] == '/';
}

bool hasParent(const char* path) {
  if (path[0] != '/') return true;
  return *skipRoot(path) != '\0';
}

const char* skipRoot(const char* path) {
  while (*path == '/')
    ++path;
  return path;
}

String sanitiseFileName(const char* name, char replacement) {
  const int n = strLen(name);
  char* out = new char[n + 3];
  for (int i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    out[i] = (c == '/' || c < 32 || c == 127) ? replacement : static_cast<char>(c);
  }
  int len = n;
  if (len == 0) out[len++] = replacement;
  out[len] = '\0';
  if (reservedNameLength(out) > 0) {
    out[len++] = '-';
    out[len] = '\0';
  }
  return String::adopt(out);
}

namespace {

// Cuts s to at most max bytes, not inside a UTF-8 sequence (a run of stray continuation bytes
// is no sequence and is cut where it stands).
void cutName(std::string& s, size_t max) {
  if (s.size() <= max) return;
  size_t cut = max;
  while (cut > 0 && max - cut < 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
    --cut;
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut = max;
  s.resize(cut);
}

// The length of the device name that name stands for (the device, alone or before a dot), else 0.
size_t deviceNameLength(const std::string& name) {
  static const char* const kDevices[] = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const char* device : kDevices) {
    const size_t n = strlen(device);
    if (name.size() >= n && strncasecmp(name.c_str(), device, n) == 0)
      return name.size() == n || name[n] == '.' ? n : 0;
  }
  return 0;
}

}  // namespace

String sanitizeFileName(const char* name, char replacement) {
  std::string out;
  for (const char* p = name ? name : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool bad = c < 32 || c == 127 || strchr("\\:*?\"<>|/", c) != nullptr;
    out += bad ? replacement : static_cast<char>(c);
  }
  // Cut first and check after: a cut can leave a device name or a last dot, and every change
  // is checked again, so that a second pass changes nothing.
  cutName(out, size_t(kMaxSafeNameLength));
  if (out.empty()) out += replacement;
  if (const size_t n = deviceNameLength(out)) {
    out.insert(n, "-");
    cutName(out, size_t(kMaxSafeNameLength));
  }
  // Windows drops a last space or dot, and "." and ".." would name a folder. The device names
  // stay mended: a replacement there is no dot.
  if (out.back() == ' ' || out.back() == '.') out.back() = replacement;
  // A replacement of '.' must not make "." or ".." again.
  if (reservedNameLength(out.c_str()) > 0) out += '-';
  return String(out.c_str());
}

int reservedNameLength(const char* name) {
  const int len = strLen(name);
  return isDot(name, len) || isDotDot(name, len) ? len : 0;
}

}  // namespace plat

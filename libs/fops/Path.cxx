#include <fops/Path.h>

#include <plat/Assertion.h>
#include <plat/utf8.h>

#include <cstring>
#include <string>

namespace fops {

namespace {

// Byte b travels as U+EF00 + b: the bytes 0x80..0xFF that are no valid UTF-8, and the backslash,
// which the viewer takes for this server's separator.
constexpr uint32_t kEscapeBase = 0xEF00;

void checkElement(const char* p, size_t len, unsigned flags, bool hadNul) {
  if (hadNul) throw BadPath("Invalid path: bad UTF-8");
  if (len == 0) {
    if (flags & AllowEmpty) return;
    throw BadPath("Invalid path: empty");
  }
  if (!plat::isValidUtf8(p, p + len)) throw BadPath("Invalid path: bad UTF-8");
  if (memchr(p, '/', len)) throw BadPath("Invalid path: element contains /");
  if ((flags & NoBackslash) && memchr(p, '\\', len))
    throw BadPath("Invalid path: element contains \\");
  if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
    throw BadPath("Invalid path: . or ..");
}

// The length of the valid UTF-8 sequence at p (at most end), or 0 when there is none.
int sequenceLength(const unsigned char* p, const unsigned char* end) {
  int n = *p < 0x80             ? 1
          : (*p & 0xE0) == 0xC0 ? 2
          : (*p & 0xF0) == 0xE0 ? 3
          : (*p & 0xF8) == 0xF0 ? 4
                                : 0;
  if (n == 0 || end - p < n) return 0;
  return plat::isValidUtf8(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p + n))
             ? n
             : 0;
}

uint32_t decode3(const unsigned char* p) {
  return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
}

void appendEscape(std::string& out, unsigned char b) {
  uint32_t cp = kEscapeBase + b;
  out += static_cast<char>(0xE0 | cp >> 12);
  out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

bool isEscape(uint32_t cp) {
  return (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) || cp == kEscapeBase + '\\';
}

}  // namespace

void checkPath(const char* path, unsigned flags, bool hadNul) {
  if (!path) throw BadPath("Invalid path: null");
  if (path[0] == '/') throw BadPath("Invalid path: starts with /");
  const char* p = path;
  for (;;) {
    const char* slash = strchr(p, '/');
    size_t len = slash ? size_t(slash - p) : strlen(p);
    // The zero byte lies in the last element of the text.
    checkElement(p, len, flags, hadNul && !slash);
    if (!slash) return;
    p = slash + 1;
  }
}

void checkPathElement(const char* name, unsigned flags, bool hadNul) {
  checkElement(name ? name : "", name ? strlen(name) : 0, flags, hadNul);
}

plat::String joinPath(const char* dir, const char* name) {
  PLAT_ASSERT(name && name[0] != '/');
  if (!dir || !*dir) return plat::String(name);
  PLAT_ASSERT(dir[0] != '/');
  std::string s(dir);
  s += '/';
  s += name;
  return plat::String(s.c_str());
}

plat::String nameToWire(const char* osName) {
  std::string out;
  auto p = reinterpret_cast<const unsigned char*>(osName);
  auto end = p + strlen(osName);
  while (p < end) {
    int n = sequenceLength(p, end);
    if (n == 0 || *p == '\\' || (n == 3 && isEscape(decode3(p)))) {
      // A stray byte, a backslash, or a code point that would read as an escape.
      for (int i = 0; i < (n ? n : 1); ++i)
        appendEscape(out, p[i]);
      p += n ? n : 1;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return plat::String(out.c_str());
}

plat::String nameFromWire(const char* wireName) {
  std::string out;
  auto p = reinterpret_cast<const unsigned char*>(wireName);
  while (*p) {
    if ((p[0] & 0xF0) == 0xE0 && p[1] && p[2] && isEscape(decode3(p))) {
      out += static_cast<char>(decode3(p) - kEscapeBase);
      p += 3;
    } else {
      out += static_cast<char>(*p++);
    }
  }
  return plat::String(out.c_str());
}

}  // namespace fops
